// The operations a project session and the finish step call into whose work is built with the
// proxies. Until then they leave the model as it is.

#include "app/model/app_model.h"

namespace ardentwick {

void AppModel::refreshEarlierProxies() {}

void AppModel::stopQueuedProxies() {}

void AppModel::queueProxies(const DetectedSource&, bool) {}

}  // namespace ardentwick
