// Shell values of the shading rows, by row, for the frame and for the in-between picture being
// drawn.
//
// Choices made here:
// - A draw's own value is noted when its shading constants are filled; ShadingBefore then
//   answers with the value the row's draw before it had. The game draws a fur object as a run of
//   draws of rising shell value, so the gap between two of them is where the shells go; a draw
//   whose value is not above the one before (a new object starting again) gets none, which the
//   renderer decides.
// - The first draw of a row in a frame has no value before it: shells never join the last draw
//   of one frame to the first of the next. EndShadingFrame forgets the frame's values.
// - Each in-between picture starts with no values and keeps its own while it is drawn again; the
//   real frame's values are neither read nor changed by it, and are current again once the
//   picture is done.
#include "core/gpu/facts/shell_values.h"

#include <vector>

#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/hlsl/shading.h"

namespace gpu {

namespace {

struct RowValues {
    bool drawn = false;   // a draw of the row was noted
    float last = 0.0f;    // its value
    bool before = false;  // a draw came before that one
    float previous = 0.0f;
};

class ShellValues {
public:
    void Note(uint32_t row, float value) {
        if (row == 0) return;
        std::vector<RowValues>& rows = Current();
        if (rows.size() < row) rows.resize(row);
        RowValues& r = rows[row - 1];
        r.before = r.drawn;
        r.previous = r.last;
        r.drawn = true;
        r.last = value;
    }
    float Before(uint32_t row) {
        const std::vector<RowValues>& rows = Current();
        if (row == 0 || row > rows.size() || !rows[row - 1].before) return -1.0f;
        return rows[row - 1].previous;
    }
    void Replay(bool on) {
        replaying_ = on;
        replay_.clear();
    }
    void EndFrame() { frame_.clear(); }

private:
    std::vector<RowValues>& Current() { return replaying_ ? replay_ : frame_; }

    std::vector<RowValues> frame_;
    std::vector<RowValues> replay_;
    bool replaying_ = false;
};

ShellValues& Values() {
    static ShellValues values;
    return values;
}

}  // namespace

void NoteShellValue(uint32_t row, float value) { Values().Note(row, value); }

float ShadingBefore(uint32_t row) { return Values().Before(row); }

void ShadingReplay(bool on, float) { Values().Replay(on); }

void EndShadingFrame() { Values().EndFrame(); }

}  // namespace gpu
