#pragma once
// Shading rows: extra HLSL for recognised kinds of draw (per-pixel lighting, fur shells, grass
// bending). The enhancement modules append rows at start; the translator picks a draw's row.

#include <cstdint>
#include <string_view>
#include <vector>

namespace gpu {

// Data for a row's field image: width x height floats, re-uploaded when version changes.
struct ShadingField {
    const float* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t version = 0;
};

// One row. Texts must live until the process ends.
struct ProgramShading {
    const char* match = nullptr;    // must occur in the vertex shader's HLSL
    const bool* enabled = nullptr;  // the row's switch
    const char* vertex_code = "";   // added after the program's own code
    const char* pixel_after = "";   // added after the combiner stages
    int32_t shell_constant = -1;    // vertex constant whose x holds the shell value; -1 = none
    int32_t shells = 0;             // shells drawn between two draws of the row
    bool flag = false;
    const void* extra = nullptr;
    const char* extra_text = "";
    void (*field)(ShadingField* field) = nullptr;  // fills the field image's data; null = none
    const char* pixel_prelude = "";  // declarations before the pixel shader's main function
    float depth_pass = 0.0f;         // alpha threshold of the extra depth-only pass; 0 = none
    const char* conditions[3] = {};  // further texts that must occur; null = no condition
    const char* pixel_before = "";   // added before the combiner stages
    bool keep = false;               // draws may be kept for the frame-generation replay
    bool screen_copy = false;        // draws get a copy of the screen as an extra texture
    const char* last_texts[2] = {"", ""};
};

// Filled only at start, before the first draw; read-only afterwards. Row n is element n - 1.
// The list is never destroyed: the render thread may still read rows while the process exits.
extern std::vector<ProgramShading>& g_program_shading;

// Vertex constant registers that the renderer's ambient occlusion reads: the viewport scale
// (its offset in the next register) and the first of the four projection rows. -1 in the
// first = none registered. Set at start, before the first draw.
struct ViewConstants {
    int32_t viewport_scale = -1;
    int32_t projection = -1;
};
extern ViewConstants g_view_constants;

// The draw's row for a vertex shader with this HLSL: the first row in list order whose switch
// is on and whose match text and every non-null condition text occur in it. 0 = none, else the
// row number (index + 1).
uint32_t DrawShading(std::string_view vertex_hlsl);

// Switched on around each replay pass of frame generation, with the pass's fraction between
// the previous frame and this one; off with 1.0 after it. Render thread only.
void ShadingReplay(bool on, float fraction);

// A frame was presented: the shading rows' per-frame values (the shell values of the rows'
// previous draws) start again. Render thread only.
void EndShadingFrame();

}  // namespace gpu
