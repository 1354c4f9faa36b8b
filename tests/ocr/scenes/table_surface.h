#pragma once
// The surface a receipt lies on in a scene: desks (wood, a cluttered one, a plain one) and the
// cloths people eat on, whose patterns have edges and bright cells of their own.

#include "pix_handle.h"
#include "scene_random.h"

namespace kestrova::scenes {

// BlueGingham comes last: scenes that draw one of the first seven keep their tables.
enum class Table { Wood, Cluttered, Plain, Gingham, Checks, Stripes, Floral, BlueGingham };

const char* table_name(Table table);
bool is_patterned(Table table);

void paint_table(PIX* frame, Table table, SceneRandom& random);

}  // namespace kestrova::scenes
