// Writes the two look-up tables of SMAA's blending-weight pass as a C++ source:
//   kSmaaArea   160 x 560 texels of two bytes (red, green): the area a reconstructed edge
//               line covers on either side of a pixel, for every crossing-edge pattern and
//               pair of distances to the line's ends; the left 80 columns hold the orthogonal
//               patterns (distances stored as their square roots), the right 80 the diagonal
//               ones; seven sub-textures of 80 rows, one per sub-sample offset.
//   kSmaaSearch 64 x 16 texels of one byte: how far the last step of a horizontal search has
//               to go back, decoded from the bilinearly fetched edge pair.
// Usage: smaa_tables <output.cpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kAreaWidth = 160, kAreaHeight = 560;
constexpr int kOrtho = 16;            // distances per orthogonal pattern side
constexpr int kDiag = 20;             // distances per diagonal pattern side
constexpr int kDiagSamples = 30;      // samples per pixel side of the diagonal areas
constexpr double kSmoothDistance = 32;  // U-shapes shorter than this are smoothed

constexpr double kOrthoOffsets[7] = {0.0, -0.25, 0.25, -0.125, 0.125, -0.375, 0.375};
constexpr double kDiagOffsets[5][2] = {
    {0.0, 0.0}, {0.25, -0.25}, {-0.25, 0.25}, {0.125, -0.125}, {-0.125, 0.125}};

// Where each of the 16 crossing-edge patterns sits, in units of a pattern block.
constexpr int kOrthoBlock[16][2] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}, {1, 0}, {4, 0},
                                    {1, 3}, {4, 3}, {0, 1}, {3, 1}, {0, 4}, {3, 4},
                                    {1, 1}, {4, 1}, {1, 4}, {4, 4}};
constexpr int kDiagBlock[16][2] = {{0, 0}, {1, 0}, {0, 2}, {1, 2}, {2, 0}, {3, 0},
                                   {2, 2}, {3, 2}, {0, 1}, {1, 1}, {0, 3}, {1, 3},
                                   {2, 1}, {3, 1}, {2, 3}, {3, 3}};

struct Pair {
    double below = 0, above = 0;  // area under the line (red), over it (green)
    Pair operator+(Pair o) const { return {below + o.below, above + o.above}; }
    Pair operator/(double d) const { return {below / d, above / d}; }
};
struct Point {
    double x, y;
};

// The area between the line p1 -> p2 and the pixel's middle line, for pixel column x.
Pair LineArea(Point p1, Point p2, int x) {
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    const double x1 = x, x2 = x + 1.0;
    const double y1 = p1.y + dy * (x1 - p1.x) / dx;
    const double y2 = p1.y + dy * (x2 - p1.x) / dx;
    const bool inside = (x1 >= p1.x && x1 < p2.x) || (x2 > p1.x && x2 <= p2.x);
    if (!inside) return {};
    const bool trapezoid = std::copysign(1.0, y1) == std::copysign(1.0, y2) ||
                           std::fabs(y1) < 1e-4 || std::fabs(y2) < 1e-4;
    if (trapezoid) {
        const double a = (y1 + y2) / 2;
        return a < 0 ? Pair{std::fabs(a), 0} : Pair{0, std::fabs(a)};
    }
    // The line crosses the middle inside the pixel: two triangles.
    const double xc = -p1.y * dx / dy + p1.x;
    const double frac = xc - std::floor(xc);
    const double a1 = xc > p1.x ? y1 * frac / 2 : 0;
    const double a2 = xc < p2.x ? y2 * (1 - frac) / 2 : 0;
    const double a = std::fabs(a1) > std::fabs(a2) ? a1 : -a2;
    return a < 0 ? Pair{std::fabs(a1), std::fabs(a2)} : Pair{std::fabs(a2), std::fabs(a1)};
}

// Short U-shapes get softer areas, so that small details are not rounded away.
Pair Smooth(double d, Pair a) {
    const double p = std::clamp(d / kSmoothDistance, 0.0, 1.0);
    const Pair b{std::sqrt(a.below * 2) * 0.5, std::sqrt(a.above * 2) * 0.5};
    return {b.below + (a.below - b.below) * p, b.above + (a.above - b.above) * p};
}

// The area of one orthogonal pattern at distances left and right from the line's two ends.
Pair OrthoArea(int pattern, double left, double right, double offset) {
    const double d = left + right + 1;
    const double o1 = 0.5 + offset, o2 = 0.5 + offset - 1.0;
    const int x = int(left);
    const auto blend_z = [&](Point a, Point b) {
        // Z shapes: with an offset, the full Z line is blended with two half L lines so the
        // middle and the sides of a long Z agree.
        if (std::fabs(offset) > 0) {
            const Pair full = LineArea(a, b, x);
            const Pair halves = LineArea(a, {d / 2, 0}, x) + LineArea({d / 2, 0}, b, x);
            return (full + halves) / 2;
        }
        return LineArea(a, b, x);
    };
    switch (pattern) {
        case 1: return left <= right ? LineArea({0, o2}, {d / 2, 0}, x) : Pair{};
        case 2: return left >= right ? LineArea({d / 2, 0}, {d, o2}, x) : Pair{};
        case 3: {
            const Pair a1 = Smooth(d, LineArea({0, o2}, {d / 2, 0}, x));
            const Pair a2 = Smooth(d, LineArea({d / 2, 0}, {d, o2}, x));
            return a1 + a2;
        }
        case 4: return left <= right ? LineArea({0, o1}, {d / 2, 0}, x) : Pair{};
        case 6: return blend_z({0, o1}, {d, o2});
        case 7: return LineArea({0, o1}, {d, o2}, x);
        case 8: return left >= right ? LineArea({d / 2, 0}, {d, o1}, x) : Pair{};
        case 9: return blend_z({0, o2}, {d, o1});
        case 11: return LineArea({0, o2}, {d, o1}, x);
        case 12: {
            const Pair a1 = Smooth(d, LineArea({0, o1}, {d / 2, 0}, x));
            const Pair a2 = Smooth(d, LineArea({d / 2, 0}, {d, o1}, x));
            return a1 + a2;
        }
        case 13: return LineArea({0, o2}, {d, o1}, x);
        case 14: return LineArea({0, o1}, {d, o2}, x);
        default: return {};  // 0, 5, 10, 15: straight line or crossings on both sides
    }
}

// Whether p lies under the line p1 -> p2 (to its right, walking from p1 to p2).
bool Under(Point p1, Point p2, Point p) {
    const double xm = (p1.x + p2.x) / 2, ym = (p1.y + p2.y) / 2;
    const double a = p2.y - p1.y, b = p1.x - p2.x;
    return a * (p.x - xm) + b * (p.y - ym) > 0;
}

// The diagonal line's coverage of the pixel below the current one (as the part over the line)
// and of the current pixel (as the part under it), by sampling.
Pair DiagLine(Point p1, Point p2, double left, const double (&offset)[2]) {
    p1 = {p1.x + offset[0], p1.y + offset[1]};
    p2 = {p2.x + offset[0], p2.y + offset[1]};
    const auto covered = [&](Point corner) {
        int n = 0;
        for (int x = 0; x < kDiagSamples; ++x)
            for (int y = 0; y < kDiagSamples; ++y)
                n += Under(p1, p2, {corner.x + x / double(kDiagSamples - 1),
                                    corner.y + y / double(kDiagSamples - 1)});
        return n / double(kDiagSamples * kDiagSamples);
    };
    const double a1 = covered({1 + left, 0 + left});
    const double a2 = covered({1 + left, 1 + left});
    return {1 - a1, a2};
}

Pair DiagArea(int pattern, double left, double right, const double (&o)[2]) {
    const double d = left + right + 1;
    const auto L = [&](Point a, Point b) { return DiagLine(a, b, left, o); };
    const auto Avg = [&](Point a, Point b, Point c, Point e) { return (L(a, b) + L(c, e)) / 2; };
    switch (pattern) {
        case 0: return Avg({1, 1}, {1 + d, 1 + d}, {1, 0}, {1 + d, 0 + d});
        case 1: return Avg({1, 0}, {0 + d, 0 + d}, {1, 0}, {1 + d, 0 + d});
        case 2: return Avg({0, 0}, {1 + d, 0 + d}, {1, 0}, {1 + d, 0 + d});
        case 3: return L({1, 0}, {1 + d, 0 + d});
        case 4: return Avg({1, 1}, {0 + d, 0 + d}, {1, 1}, {1 + d, 0 + d});
        case 5: return Avg({1, 1}, {0 + d, 0 + d}, {1, 0}, {1 + d, 0 + d});
        case 6: return L({1, 1}, {1 + d, 0 + d});
        case 7: return Avg({1, 1}, {1 + d, 0 + d}, {1, 0}, {1 + d, 0 + d});
        case 8: return Avg({0, 0}, {1 + d, 1 + d}, {1, 0}, {1 + d, 1 + d});
        case 9: return L({1, 0}, {1 + d, 1 + d});
        case 10: return Avg({0, 0}, {1 + d, 1 + d}, {1, 0}, {1 + d, 0 + d});
        case 11: return Avg({1, 0}, {1 + d, 1 + d}, {1, 0}, {1 + d, 0 + d});
        case 12: return L({1, 1}, {1 + d, 1 + d});
        case 13: return Avg({1, 1}, {1 + d, 1 + d}, {1, 0}, {1 + d, 1 + d});
        case 14: return Avg({1, 1}, {1 + d, 1 + d}, {1, 1}, {1 + d, 0 + d});
        default: return Avg({1, 1}, {1 + d, 1 + d}, {1, 0}, {1 + d, 0 + d});  // 15
    }
}

uint8_t Byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

std::vector<uint8_t> AreaTable() {
    std::vector<uint8_t> t(size_t(kAreaWidth) * kAreaHeight * 2, 0);
    const auto put = [&](int x, int y, Pair a) {
        uint8_t* p = &t[(size_t(y) * kAreaWidth + x) * 2];
        p[0] = Byte(a.below);
        p[1] = Byte(a.above);
    };
    for (int sub = 0; sub < 7; ++sub)
        for (int pattern = 0; pattern < 16; ++pattern)
            for (int y = 0; y < kOrtho; ++y)
                for (int x = 0; x < kOrtho; ++x)
                    put(kOrthoBlock[pattern][0] * kOrtho + x,
                        80 * sub + kOrthoBlock[pattern][1] * kOrtho + y,
                        OrthoArea(pattern, double(x * x), double(y * y), kOrthoOffsets[sub]));
    for (int sub = 0; sub < 5; ++sub)
        for (int pattern = 0; pattern < 16; ++pattern)
            for (int y = 0; y < kDiag; ++y)
                for (int x = 0; x < kDiag; ++x)
                    put(80 + kDiagBlock[pattern][0] * kDiag + x,
                        80 * sub + kDiagBlock[pattern][1] * kDiag + y,
                        DiagArea(pattern, x, y, kDiagOffsets[sub]));
    return t;
}

// The value a bilinear fetch between four edge flags returns, sampled a quarter pixel left
// and an eighth pixel up of the right lower one.
double Bilinear(const std::array<int, 4>& e) {
    const auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    return lerp(lerp(e[0], e[1], 0.75), lerp(e[2], e[3], 0.75), 0.875);
}

std::vector<uint8_t> SearchTable() {
    // The reverse of Bilinear: which flags gave a fetched value (in 32nds).
    std::map<int, std::array<int, 4>> edges;
    for (int i = 0; i < 16; ++i) {
        const std::array<int, 4> e = {i & 1, (i >> 1) & 1, (i >> 2) & 1, (i >> 3) & 1};
        edges[int(std::lround(Bilinear(e) * 32))] = e;
    }
    const auto find = [&](int v) -> std::optional<std::array<int, 4>> {
        const auto it = edges.find(v);
        if (it == edges.end()) return std::nullopt;
        return it->second;
    };
    // Steps the last search step may add going left and going right.
    const auto delta_left = [](const std::array<int, 4>& left, const std::array<int, 4>& top) {
        int d = 0;
        if (top[3] == 1) d += 1;
        if (d == 1 && top[2] == 1 && left[1] != 1 && left[3] != 1) d += 1;
        return d;
    };
    const auto delta_right = [](const std::array<int, 4>& left, const std::array<int, 4>& top) {
        int d = 0;
        if (top[3] == 1 && left[1] != 1 && left[3] != 1) d += 1;
        if (d == 1 && top[2] == 1 && left[0] != 1 && left[2] != 1) d += 1;
        return d;
    };
    // The full table is 66 x 33 (left half, right half; values no fetch can return are 0); rows
    // 17 to 32 are the only ones a search can reach, kept upside down as 64 x 16.
    uint8_t full[33][66] = {};
    for (int x = 0; x < 33; ++x) {
        for (int y = 0; y < 33; ++y) {
            const auto left = find(x), top = find(y);
            const bool known = left && top;
            full[y][x] = uint8_t(known ? 127 * delta_left(*left, *top) : 0);
            full[y][33 + x] = uint8_t(known ? 127 * delta_right(*left, *top) : 0);
        }
    }
    std::vector<uint8_t> t(64 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) t[size_t(y) * 64 + x] = full[32 - y][x];
    return t;
}

void WriteArray(FILE* f, const char* name, const std::vector<uint8_t>& bytes) {
    std::fprintf(f, "const uint8_t %s[%zu] = {\n", name, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(f, "%u,%s", bytes[i], (i % 32 == 31) ? "\n" : "");
    std::fprintf(f, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: smaa_tables <output.cpp>\n");
        return 2;
    }
    const std::vector<uint8_t> area = AreaTable();
    const std::vector<uint8_t> search = SearchTable();
    const std::string temp = std::string(argv[1]) + ".part";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "// Generated by tools/smaa/smaa_tables.cpp; do not edit.\n");
    std::fprintf(f, "#include \"core/gpu/hlsl/smaa.h\"\n\nnamespace gpu {\n\n");
    WriteArray(f, "kSmaaArea", area);
    WriteArray(f, "kSmaaSearch", search);
    std::fprintf(f, "\n}  // namespace gpu\n");
    const bool ok = std::fclose(f) == 0;
    return ok && std::rename(temp.c_str(), argv[1]) == 0 ? 0 : 1;
}
