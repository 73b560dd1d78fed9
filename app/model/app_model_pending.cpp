// The operations a project session calls into whose work is built with the offload workflow,
// the volume events and the proxies. Until then they leave the model as it is.

#include "app/model/app_model.h"

namespace ardentwick {

void AppModel::apply(const OffloadQueue::Snapshot&) {}

void AppModel::cardFinished(const QueuedCard&, const OffloadQueue::Outcome&,
                            const std::shared_ptr<ProjectRecorder>&) {}

void AppModel::volumeMounted(const VolumeInfo&) {}

void AppModel::volumeUnmounted(const std::filesystem::path&) {}

void AppModel::removeSources(const std::set<Uuid>&) {}

void AppModel::refreshEarlierProxies() {}

void AppModel::stopQueuedProxies() {}

}  // namespace ardentwick
