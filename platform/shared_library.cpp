/*
 * Opens libraries and looks up their symbols through dlopen and dlsym, answering nullptr for
 * missing arguments.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace tavrin {

void* open_shared_library(const char* file_name) {
  // For a null name dlopen would return the main program.
  if (!file_name || !*file_name) return nullptr;
  return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void* shared_library_entry(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

}  // namespace tavrin
