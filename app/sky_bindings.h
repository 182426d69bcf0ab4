// app/sky_bindings.h: the scene's sky bound to the client core (the frame
// step, the module reset, the world colours, the land texture containers,
// the server's clock), to the renderer (the sky passes' inputs, the land
// materials, the land textures) and to the current domain's enter
// information, which gives the domain's environment until the domain
// information window writes it.
//
// The cloud layers' noise is not bound yet: the noise variants stay at
// those of a flat noise until the noise function is set here.
#pragma once

namespace tavrin {

void bind_sky();

}  // namespace tavrin
