#include "app/shell/project_window_assembly.h"

#include <QPointer>

#include <memory>
#include <utility>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/document_opener.h"
#include "app/services/file_manager.h"
#include "app/views/common/not_opened_alert.h"
#include "app/views/project_window/footer_bar_view.h"
#include "app/views/proxies/proxies_tab_view.h"
#include "app/views/reports/reports_tab_view.h"
#include "app/views/sheets/camera_picker_view.h"
#include "app/views/sheets/duplicate_sheet_view.h"
#include "app/views/sidebar/sidebar_view.h"
#include "app/views/sync/sync_report_detail.h"
#include "app/views/sync/sync_view.h"
#include "app/views/transfers/transfers_view.h"
#include "engine/offload/source_list.h"

namespace ardentwick {
namespace {

// What the Sync tab's rows open reports and folders with, owned by the tab: the window's file
// manager and document opener. What no application can open is told in an alert over
// `alertsOver`.
class SyncTabActions : public QObject {
 public:
  SyncTabActions(FileManager& fileManager, DocumentOpener& opener, QWidget* alertsOver)
      : m_actions(fileManager, opener,
                  [over = QPointer<QWidget>(alertsOver)](const std::filesystem::path& pdf) {
                    if (over) NotOpenedAlert::show(over, NotOpenedAlert::reportsNotOpened({pdf}));
                  }) {}

  SyncReportActions& actions() { return m_actions; }

 private:
  DesktopSyncReportActions m_actions;
};

}  // namespace

namespace ProjectWindowAssembly {

ProjectWindowOperations operations(AppModel& model) {
  ProjectWindowOperations operations;
  AppModel* target = &model;
  operations.open = [target](const std::vector<std::filesystem::path>& roots,
                             std::function<void(std::exception_ptr)> finished) {
    target->open(roots, false, std::move(finished));
  };
  operations.offload = [target] { target->offloads().offload(); };
  operations.addSourceFolder = [target](const std::filesystem::path& url) {
    target->addSourceFolder(url);
  };
  operations.resolveDuplicates = [target](DuplicateChoice choice, const Uuid& id) {
    target->offloads().resolveDuplicates(choice, id);
  };
  operations.eject = [target](const Uuid& id) { target->eject(id); };
  operations.useAsCard = [target](const Uuid& id) { target->useAsCard(id); };
  operations.removeFromList = [target](const Uuid& id) { target->removeFromList(id); };
  operations.chooseSubfolder = [target](const Uuid& id) { target->chooseSubfolder(id); };
  operations.addDestination = [target](const std::filesystem::path& parent) {
    target->addDestination(parent);
  };
  operations.bytesToCopy = [target] { return target->offloads().bytesToCopy(); };
  return operations;
}

ProjectWindowParts parts(AppModel& model, const ProjectWindowServices& services) {
  ProjectWindowParts parts;

  // Sidebar.
  parts.sidebar = [&model](const ProjectWindowOperations& operations,
                           const ProjectWindowServices& windowServices,
                           const ProjectWindowParts::MakePicker& cameraPicker,
                           QWidget* parent) -> QWidget* {
    return new Sidebar(model, operations, windowServices, cameraPicker, parent);
  };

  // Transfers tab.
  FileManager* fileManager = &services.fileManager;
  DocumentOpener* opener = &services.opener;
  parts.transfers = [&model, fileManager](QWidget* parent) -> QWidget* {
    auto* view = new TransfersView(model, *fileManager, parent);
    QObject::connect(view, &TransfersView::retryRequested, &model,
                     [&model](const Uuid& sourceId) { model.offloads().retry(sourceId); });
    return view;
  };

  // Proxies tab.
  parts.proxies = [&model, fileManager](QWidget* parent) -> QWidget* {
    return new ProxiesTabView(model, ProxiesTabServices{*fileManager}, parent);
  };

  // Sync tab: a new one each time it is shown, with the actions its rows use.
  parts.sync = [&model, fileManager, opener](QWidget* parent) -> QWidget* {
    auto* actions = new SyncTabActions(*fileManager, *opener, parent);
    auto* view = new SyncView(model, actions->actions(), parent);
    actions->setParent(view);
    return view;
  };

  // Reports tab, its selection kept by the window: the table selects the listed reports among
  // the window's, and the window follows every selection made in the table.
  parts.reports = [&model, fileManager, opener](ReportSelection& selection,
                                                QWidget* parent) -> QWidget* {
    auto* tab = new ReportsTabView(model, ReportsTabServices{*fileManager, *opener}, parent);
    tab->setSelection(selection.selected());
    QObject::connect(tab, &ReportsTabView::selectionChanged, &selection,
                     [tab, &selection] { selection.setSelected(tab->selection()); });
    QObject::connect(&selection, &ReportSelection::changed, tab, [tab, &selection] {
      if (tab->selection() != selection.selected()) tab->setSelection(selection.selected());
    });
    return tab;
  };

  // Footer bar: the bytes still to copy against the spaces the start check uses.
  parts.footer = [&model](QWidget* parent) -> QWidget* {
    auto* footer = new FooterBarView(
        model.settings(),
        [&model] {
          return FooterBar::summary(model.offloads().bytesToCopy(), model.destinationInfo(),
                                    model.destinationSpaces());
        },
        parent);
    for (auto changed : {&AppModel::sourcesChanged, &AppModel::destinationInfoChanged,
                         &AppModel::projectChanged}) {
      QObject::connect(&model, changed, footer, &FooterBarView::scheduleRefresh);
    }
    QObject::connect(&model.offloads(), &OffloadController::cardStatesChanged, footer,
                     &FooterBarView::scheduleRefresh);
    return footer;
  };

  // Duplicate sheet.
  parts.duplicateSheet = [&model](const Uuid& source, const DuplicatePrompt& prompt,
                                  std::function<void(DuplicateChoice)> choose,
                                  QWidget* parent) -> QDialog* {
    return new DuplicateSheetView(model.settings(), model.source(source), prompt, std::move(choose),
                                  parent);
  };

  // Camera picker: proposes the model's letter and gives the answer to the model, which closes
  // the picker. A source no longer listed has no picker.
  parts.cameraPicker = [&model](const Uuid& id, QWidget* parent) -> QWidget* {
    const DetectedSource* source = model.source(id);
    if (source == nullptr) return nullptr;
    return new CameraPickerView(
        *source, [&model, id] { return model.suggestedLetter(id); },
        [&model, id](const CameraPicker::Answer& answer) {
          if (answer.audio) {
            model.assignAudio(id);
          } else {
            model.assign(answer.letter, id);
          }
        },
        parent);
  };

  return parts;
}

}  // namespace ProjectWindowAssembly
}  // namespace ardentwick
