#pragma once
// The shell values of the shading rows that draw fur shells: for each such row, the value its
// previous draw had, so that the renderer can fill the gap up to the current draw with shells.
// The values belong to one frame, and each in-between picture of frame generation keeps its
// own set while it is drawn. Render thread only.

#include <cstdint>

namespace gpu {

// A draw of this row with this shell value is being drawn (called while the draw's shading
// constants are filled, before the renderer asks ShadingBefore for the same draw).
void NoteShellValue(uint32_t row, float value);

}  // namespace gpu
