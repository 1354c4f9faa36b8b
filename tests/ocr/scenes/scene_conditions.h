#pragma once
// What the hard and the varied sets both do to a scene: dim a room, put a thumb on the paper,
// and fit the turned paper in the frame with a margin.

#include "scene_catalog.h"
#include "scene_random.h"

namespace kestrova::scenes {

void dim_light(Scene& s, SceneRandom& r);
void thumb(Scene& s, SceneRandom& r);
// Shrinks the paper until it fits the frame as turned, and sizes a thumb to the paper's print.
void fit_in_frame(Scene& s);

}  // namespace kestrova::scenes
