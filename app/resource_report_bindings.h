// app/resource_report_bindings.h: the debug windows' reports are answered
// through the dialogs' notification; the scene's walks are not bound yet,
// so the lists stay empty.
#pragma once

namespace tavrin {

void bind_resource_reports();

}  // namespace tavrin
