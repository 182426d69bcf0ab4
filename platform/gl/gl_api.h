// platform/gl/gl_api.h: the OpenGL 4.5 core types and entry points, loaded at
// run time through libepoxy. The one header that names the GL library; the
// renderer's GL code includes this instead of the system header.
#pragma once
#include <epoxy/gl.h>
