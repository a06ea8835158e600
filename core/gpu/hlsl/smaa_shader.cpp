// SMAA's three passes in HLSL, written from the published technique (Jimenez et al., "SMAA:
// Enhanced Subpixel Morphological Antialiasing"): luma edge detection with local contrast
// adaptation; blending weights from orthogonal and diagonal edge searches, the area table and
// corner rounding; and neighbourhood blending. The pass that is compiled is chosen by defining
// SMAA_EDGES, SMAA_WEIGHTS or SMAA_BLEND before this text.
#include "core/gpu/hlsl/smaa.h"

namespace gpu {

// Each pass function takes only uv and reads its textures by the global names colorTex, edgesTex,
// areaTex, searchTex and blendTex, which the includer must declare; only the defined pass's
// function exists. SmaaEdges returns zero before the right, bottom and second-neighbour fetches
// when neither the left nor the top step reaches SMAA_THRESHOLD. SmaaWeights tries diagonals first
// and searches the horizontal line only when the two diagonal weights cancel, as when both are
// zero; a diagonal clears e.r, skipping the vertical search. SmaaBlend returns the colour
// unchanged when the four weights sum below 1e-5; otherwise it mixes the stronger axis's two
// neighbours by normalised weights.
const char kSmaaHlsl[] = R"HLSL(
#define SMAA_AREA_DISTANCE 16.0
#define SMAA_AREA_DISTANCE_DIAG 20.0
#define SMAA_AREA_PIXEL (1.0 / float2(160.0, 560.0))
#define SMAA_AREA_SUBTEX (1.0 / 7.0)
#define SMAA_SEARCH_SIZE float2(66.0, 33.0)
#define SMAA_SEARCH_PACKED float2(64.0, 16.0)
#define SMAA_CORNER_NORM (float(SMAA_CORNER_ROUNDING) / 100.0)
#define SMAA_CONTRAST_ADAPTATION 2.0

#if defined(SMAA_EDGES)
// Red: an edge on the pixel's left side; green: on its top side. A luma step counts only when
// it is not much weaker than the strongest step around it.
float2 SmaaEdges(float2 uv) {
    float4 o0 = mad(SMAA_RT_METRICS.xyxy, float4(-1.0, 0.0, 0.0, -1.0), uv.xyxy);
    float4 o1 = mad(SMAA_RT_METRICS.xyxy, float4(1.0, 0.0, 0.0, 1.0), uv.xyxy);
    float4 o2 = mad(SMAA_RT_METRICS.xyxy, float4(-2.0, 0.0, 0.0, -2.0), uv.xyxy);
    float3 w = float3(0.2126, 0.7152, 0.0722);
    float l = dot(SMAA_POINT(colorTex, uv).rgb, w);
    float l_left = dot(SMAA_POINT(colorTex, o0.xy).rgb, w);
    float l_top = dot(SMAA_POINT(colorTex, o0.zw).rgb, w);
    float4 delta;
    delta.xy = abs(l - float2(l_left, l_top));
    float2 edges = step(float2(SMAA_THRESHOLD, SMAA_THRESHOLD), delta.xy);
    if (dot(edges, float2(1.0, 1.0)) == 0.0) return float2(0.0, 0.0);
    float l_right = dot(SMAA_POINT(colorTex, o1.xy).rgb, w);
    float l_bottom = dot(SMAA_POINT(colorTex, o1.zw).rgb, w);
    delta.zw = abs(l - float2(l_right, l_bottom));
    float2 max_delta = max(delta.xy, delta.zw);
    float l_left2 = dot(SMAA_POINT(colorTex, o2.xy).rgb, w);
    float l_top2 = dot(SMAA_POINT(colorTex, o2.zw).rgb, w);
    delta.zw = abs(float2(l_left, l_top) - float2(l_left2, l_top2));
    max_delta = max(max_delta.xy, delta.zw);
    float final_delta = max(max_delta.x, max_delta.y);
    edges.xy *= step(final_delta, SMAA_CONTRAST_ADAPTATION * delta.xy);
    return edges;
}
#endif

#if defined(SMAA_WEIGHTS)
// Two edge flags fetched at once with a bilinear tap at 0.25 between them come back as
// distinct values; this turns the diagonal pattern's fetch back into the flags.
float2 SmaaDecodeDiag(float2 e) {
    e.r = e.r * abs(5.0 * e.r - 5.0 * 0.75);
    return round(e);
}
float4 SmaaDecodeDiag4(float4 e) {
    e.rb = e.rb * abs(5.0 * e.rb - 5.0 * 0.75);
    return round(e);
}

// Walks a diagonal while both of its edges are on; returns (steps, whether the last step was
// still on the line) and the last edge pair fetched.
float2 SmaaSearchDiag1(float2 uv, float2 dir, out float2 e) {
    float4 coord = float4(uv, -1.0, 1.0);
    float3 t = float3(SMAA_RT_METRICS.xy, 1.0);
    e = float2(0.0, 0.0);
    [loop] while (coord.z < float(SMAA_MAX_SEARCH_STEPS_DIAG - 1) && coord.w > 0.9) {
        coord.xyz = mad(t, float3(dir, 1.0), coord.xyz);
        e = SMAA_LINEAR(edgesTex, coord.xy).rg;
        coord.w = dot(e, float2(0.5, 0.5));
    }
    return coord.zw;
}
float2 SmaaSearchDiag2(float2 uv, float2 dir, out float2 e) {
    float4 coord = float4(uv, -1.0, 1.0);
    coord.x += 0.25 * SMAA_RT_METRICS.x;  // fetch this pixel's top and the next one's left
    float3 t = float3(SMAA_RT_METRICS.xy, 1.0);
    e = float2(0.0, 0.0);
    [loop] while (coord.z < float(SMAA_MAX_SEARCH_STEPS_DIAG - 1) && coord.w > 0.9) {
        coord.xyz = mad(t, float3(dir, 1.0), coord.xyz);
        e = SmaaDecodeDiag(SMAA_LINEAR(edgesTex, coord.xy).rg);
        coord.w = dot(e, float2(0.5, 0.5));
    }
    return coord.zw;
}

float2 SmaaAreaDiag(float2 dist, float2 e, float offset) {
    float2 uv = mad(float2(SMAA_AREA_DISTANCE_DIAG, SMAA_AREA_DISTANCE_DIAG), e, dist);
    uv = mad(SMAA_AREA_PIXEL, uv, 0.5 * SMAA_AREA_PIXEL);
    uv.x += 0.5;  // the diagonal half of the table
    uv.y += SMAA_AREA_SUBTEX * offset;
    return SMAA_LINEAR(areaTex, uv).rg;
}

float2 SmaaDiagWeights(float2 uv, float2 e) {
    float2 weights = float2(0.0, 0.0);
    float4 d;
    float2 end;
    // Diagonal going up and to the right.
    if (e.r > 0.0) {
        d.xz = SmaaSearchDiag1(uv, float2(-1.0, 1.0), end);
        d.x += float(end.y > 0.9);
    } else {
        d.xz = float2(0.0, 0.0);
    }
    d.yw = SmaaSearchDiag1(uv, float2(1.0, -1.0), end);
    [branch] if (d.x + d.y > 2.0) {
        float4 coords = mad(float4(-d.x + 0.25, d.x, d.y, -d.y - 0.25), SMAA_RT_METRICS.xyxy,
                            uv.xyxy);
        float4 c;
        c.xy = SMAA_LINEAR_OFFSET(edgesTex, coords.xy, int2(-1, 0)).rg;
        c.zw = SMAA_LINEAR_OFFSET(edgesTex, coords.zw, int2(1, 0)).rg;
        c.yxwz = SmaaDecodeDiag4(c.xyzw);
        float2 cc = mad(float2(2.0, 2.0), c.xz, c.yw);
        if (d.z > 0.9) cc.x = 0.0;
        if (d.w > 0.9) cc.y = 0.0;
        weights += SmaaAreaDiag(d.xy, cc, 0.0);
    }
    // Diagonal going down and to the right.
    d.xz = SmaaSearchDiag2(uv, float2(-1.0, -1.0), end);
    if (SMAA_LINEAR_OFFSET(edgesTex, uv, int2(1, 0)).r > 0.0) {
        d.yw = SmaaSearchDiag2(uv, float2(1.0, 1.0), end);
        d.y += float(end.y > 0.9);
    } else {
        d.yw = float2(0.0, 0.0);
    }
    [branch] if (d.x + d.y > 2.0) {
        float4 coords = mad(float4(-d.x, -d.x, d.y, d.y), SMAA_RT_METRICS.xyxy, uv.xyxy);
        float4 c;
        c.x = SMAA_LINEAR_OFFSET(edgesTex, coords.xy, int2(-1, 0)).g;
        c.y = SMAA_LINEAR_OFFSET(edgesTex, coords.xy, int2(0, -1)).r;
        c.zw = SMAA_LINEAR_OFFSET(edgesTex, coords.zw, int2(1, 0)).gr;
        float2 cc = mad(float2(2.0, 2.0), c.xz, c.yw);
        if (d.z > 0.9) cc.x = 0.0;
        if (d.w > 0.9) cc.y = 0.0;
        weights += SmaaAreaDiag(d.xy, cc, 0.0).gr;
    }
    return weights;
}

// The last step of an edge search went up to two pixels too far; the search table says by
// how much, from the bilinearly fetched edge pair.
float SmaaSearchLength(float2 e, float offset) {
    float2 scale = SMAA_SEARCH_SIZE * float2(0.5, -1.0);
    float2 bias = SMAA_SEARCH_SIZE * float2(offset, 1.0);
    scale += float2(-1.0, 1.0);
    bias += float2(0.5, -0.5);
    scale *= 1.0 / SMAA_SEARCH_PACKED;
    bias *= 1.0 / SMAA_SEARCH_PACKED;
    return SMAA_LINEAR(searchTex, mad(scale, e, bias)).r;
}

// Each step fetches two pixels' edges at once (bilinear, between them); a search stops at a
// crossing edge or at the end of the line.
float SmaaSearchXLeft(float2 uv, float end) {
    float2 e = float2(0.0, 1.0);
    [loop] while (uv.x > end && e.g > 0.8281 && e.r == 0.0) {
        e = SMAA_LINEAR(edgesTex, uv).rg;
        uv = mad(-float2(2.0, 0.0), SMAA_RT_METRICS.xy, uv);
    }
    float offset = mad(-(255.0 / 127.0), SmaaSearchLength(e, 0.0), 3.25);
    return mad(SMAA_RT_METRICS.x, offset, uv.x);
}
float SmaaSearchXRight(float2 uv, float end) {
    float2 e = float2(0.0, 1.0);
    [loop] while (uv.x < end && e.g > 0.8281 && e.r == 0.0) {
        e = SMAA_LINEAR(edgesTex, uv).rg;
        uv = mad(float2(2.0, 0.0), SMAA_RT_METRICS.xy, uv);
    }
    float offset = mad(-(255.0 / 127.0), SmaaSearchLength(e, 0.5), 3.25);
    return mad(-SMAA_RT_METRICS.x, offset, uv.x);
}
float SmaaSearchYUp(float2 uv, float end) {
    float2 e = float2(1.0, 0.0);
    [loop] while (uv.y > end && e.r > 0.8281 && e.g == 0.0) {
        e = SMAA_LINEAR(edgesTex, uv).rg;
        uv = mad(-float2(0.0, 2.0), SMAA_RT_METRICS.xy, uv);
    }
    float offset = mad(-(255.0 / 127.0), SmaaSearchLength(e.gr, 0.0), 3.25);
    return mad(SMAA_RT_METRICS.y, offset, uv.y);
}
float SmaaSearchYDown(float2 uv, float end) {
    float2 e = float2(1.0, 0.0);
    [loop] while (uv.y < end && e.r > 0.8281 && e.g == 0.0) {
        e = SMAA_LINEAR(edgesTex, uv).rg;
        uv = mad(float2(0.0, 2.0), SMAA_RT_METRICS.xy, uv);
    }
    float offset = mad(-(255.0 / 127.0), SmaaSearchLength(e.gr, 0.5), 3.25);
    return mad(-SMAA_RT_METRICS.y, offset, uv.y);
}

// The area table at the pattern (e1, e2) and the square roots of the distances.
float2 SmaaArea(float2 dist, float e1, float e2, float offset) {
    float2 uv = mad(float2(SMAA_AREA_DISTANCE, SMAA_AREA_DISTANCE), round(4.0 * float2(e1, e2)),
                    dist);
    uv = mad(SMAA_AREA_PIXEL, uv, 0.5 * SMAA_AREA_PIXEL);
    uv.y = mad(SMAA_AREA_SUBTEX, offset, uv.y);
    return SMAA_LINEAR(areaTex, uv).rg;
}

// Corners are rounded less than straight lines would be, so that sharp corners stay sharp.
float2 SmaaCornerH(float2 weights, float4 uv, float2 d) {
    float2 left_right = step(d.xy, d.yx);
    float2 rounding = (1.0 - SMAA_CORNER_NORM) * left_right;
    rounding /= left_right.x + left_right.y;
    float2 factor = float2(1.0, 1.0);
    factor.x -= rounding.x * SMAA_LINEAR_OFFSET(edgesTex, uv.xy, int2(0, 1)).r;
    factor.x -= rounding.y * SMAA_LINEAR_OFFSET(edgesTex, uv.zw, int2(1, 1)).r;
    factor.y -= rounding.x * SMAA_LINEAR_OFFSET(edgesTex, uv.xy, int2(0, -2)).r;
    factor.y -= rounding.y * SMAA_LINEAR_OFFSET(edgesTex, uv.zw, int2(1, -2)).r;
    return weights * saturate(factor);
}
float2 SmaaCornerV(float2 weights, float4 uv, float2 d) {
    float2 left_right = step(d.xy, d.yx);
    float2 rounding = (1.0 - SMAA_CORNER_NORM) * left_right;
    rounding /= left_right.x + left_right.y;
    float2 factor = float2(1.0, 1.0);
    factor.x -= rounding.x * SMAA_LINEAR_OFFSET(edgesTex, uv.xy, int2(1, 0)).g;
    factor.x -= rounding.y * SMAA_LINEAR_OFFSET(edgesTex, uv.zw, int2(1, 1)).g;
    factor.y -= rounding.x * SMAA_LINEAR_OFFSET(edgesTex, uv.xy, int2(-2, 0)).g;
    factor.y -= rounding.y * SMAA_LINEAR_OFFSET(edgesTex, uv.zw, int2(-2, 1)).g;
    return weights * saturate(factor);
}

// Red and green: the weights of the pixel's top edge (for the pixels above and below it);
// blue and alpha: those of its left edge.
float4 SmaaWeights(float2 uv) {
    float2 pixel = uv * SMAA_RT_METRICS.zw;
    float4 o0 = mad(SMAA_RT_METRICS.xyxy, float4(-0.25, -0.125, 1.25, -0.125), uv.xyxy);
    float4 o1 = mad(SMAA_RT_METRICS.xyxy, float4(-0.125, -0.25, -0.125, 1.25), uv.xyxy);
    float4 o2 = mad(SMAA_RT_METRICS.xxyy,
                    float4(-2.0, 2.0, -2.0, 2.0) * float(SMAA_MAX_SEARCH_STEPS),
                    float4(o0.xz, o1.yw));
    float4 weights = float4(0.0, 0.0, 0.0, 0.0);
    float2 e = SMAA_LINEAR(edgesTex, uv).rg;
    [branch] if (e.g > 0.0) {
        weights.rg = SmaaDiagWeights(uv, e);
        [branch] if (weights.r == -weights.g) {
            float2 d;
            float3 coords;
            coords.x = SmaaSearchXLeft(o0.xy, o2.x);
            coords.y = o1.y;  // a quarter pixel up: crossing edges of either side
            d.x = coords.x;
            float e1 = SMAA_LINEAR(edgesTex, coords.xy).r;
            coords.z = SmaaSearchXRight(o0.zw, o2.y);
            d.y = coords.z;
            d = abs(round(mad(SMAA_RT_METRICS.zz, d, -pixel.xx)));
            float2 sqrt_d = sqrt(d);
            float e2 = SMAA_LINEAR_OFFSET(edgesTex, coords.zy, int2(1, 0)).r;
            weights.rg = SmaaArea(sqrt_d, e1, e2, 0.0);
            coords.y = uv.y;
            weights.rg = SmaaCornerH(weights.rg, coords.xyzy, d);
        } else {
            e.r = 0.0;  // a diagonal was found: no vertical line through this pixel
        }
    }
    [branch] if (e.r > 0.0) {
        float2 d;
        float3 coords;
        coords.y = SmaaSearchYUp(o1.xy, o2.z);
        coords.x = o0.x;
        d.x = coords.y;
        float e1 = SMAA_LINEAR(edgesTex, coords.xy).g;
        coords.z = SmaaSearchYDown(o1.zw, o2.w);
        d.y = coords.z;
        d = abs(round(mad(SMAA_RT_METRICS.ww, d, -pixel.yy)));
        float2 sqrt_d = sqrt(d);
        float e2 = SMAA_LINEAR_OFFSET(edgesTex, coords.xz, int2(0, 1)).g;
        weights.ba = SmaaArea(sqrt_d, e1, e2, 0.0);
        coords.x = uv.x;
        weights.ba = SmaaCornerV(weights.ba, coords.xyxz, d);
    }
    return weights;
}
#endif

#if defined(SMAA_BLEND)
// Each pixel mixes with the neighbour across its strongest edge, by that edge's weight.
float4 SmaaBlend(float2 uv) {
    float4 o = mad(SMAA_RT_METRICS.xyxy, float4(1.0, 0.0, 0.0, 1.0), uv.xyxy);
    float4 a;
    a.x = SMAA_LINEAR(blendTex, o.xy).a;   // right
    a.y = SMAA_LINEAR(blendTex, o.zw).g;   // bottom
    a.wz = SMAA_LINEAR(blendTex, uv).xz;   // top, left
    [branch] if (dot(a, float4(1.0, 1.0, 1.0, 1.0)) < 1e-5) {
        return SMAA_LINEAR(colorTex, uv);
    }
    bool h = max(a.x, a.z) > max(a.y, a.w);
    float4 blend_offset = h ? float4(a.x, 0.0, a.z, 0.0) : float4(0.0, a.y, 0.0, a.w);
    float2 blend_weight = h ? a.xz : a.yw;
    blend_weight /= dot(blend_weight, float2(1.0, 1.0));
    float4 blend_uv = mad(blend_offset, float4(SMAA_RT_METRICS.xy, -SMAA_RT_METRICS.xy), uv.xyxy);
    float4 colour = blend_weight.x * SMAA_LINEAR(colorTex, blend_uv.xy);
    colour += blend_weight.y * SMAA_LINEAR(colorTex, blend_uv.zw);
    return colour;
}
#endif
)HLSL";

}  // namespace gpu
