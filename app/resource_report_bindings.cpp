#include "app/resource_report_bindings.h"

#include "graphics/passes/resource_reports.h"
#include "gui/dialogs.h"

namespace tavrin {

void bind_resource_reports() {
  report_source source;
  source.notify_dialog = notify_dialog;
  set_report_source(source);
}

}  // namespace tavrin
