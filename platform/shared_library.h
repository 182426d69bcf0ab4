// platform/shared_library.h: libraries opened at run time by file name and
// their entry points looked up by name (dlopen / dlsym). A library that was
// opened stays loaded for the life of the process.
//
// Any thread.
#pragma once

namespace tavrin {

// The library named `file_name` (a soname such as "libavcodec.so.59"),
// opened with all its symbols bound now; nullptr when it does not load.
void* open_shared_library(const char* file_name);

// The address of the entry point `name` of an opened library; nullptr when
// the library lacks it.
void* shared_library_entry(void* library, const char* name);

}  // namespace tavrin
