// The C runtime maths replacements against the host's libm, over every x87 stack top.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/system/services/math_hooks.h"
#include "tests/core/kit/guest_kit.h"

namespace {

using guest_kit::Convention;
using guest_kit::Guest;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const double kArguments[] = {0.0,  -0.0, 0.5,    -0.5,  1.0,    -1.0,  2.0,   10.0,  0.7853981633974483,
                             100.0, 1e300, -1e300, 1e-310, -1e-310, kInf, -kInf, kNaN, -4.0};

// Same value, or both NaN.
bool Same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Unary {
    const char* name;
    GuestFunction hook;
    double (*libm)(double);
};

const Unary kUnary[] = {
    {"atan", sub_FFFF0065, [](double x) { return std::atan(x); }},
    {"cos", sub_FFFF0066, [](double x) { return std::cos(x); }},
    {"log", sub_FFFF0067, [](double x) { return std::log(x); }},
    {"log10", sub_FFFF0068, [](double x) { return std::log10(x); }},
    {"sin", sub_FFFF0069, [](double x) { return std::sin(x); }},
    {"sqrt", sub_FFFF006A, [](double x) { return std::sqrt(x); }},
    {"tan", sub_FFFF006B, [](double x) { return std::tan(x); }},
    {"asin", sub_00471A35, [](double x) { return std::asin(x); }},
    {"asin (second copy)", sub_00471A18, [](double x) { return std::asin(x); }},
    {"acos", sub_00470F71, [](double x) { return std::acos(x); }},
    {"acos (second copy)", sub_00470F54, [](double x) { return std::acos(x); }},
};

// Every slot gets a value of its own, so a write to the wrong slot shows.
void FillSlots(X86Context& c) {
    for (int i = 0; i < 8; ++i) c.x87[i] = 1000.0 + i;
}

TEST(MathHooks, UnaryFunctionsMatchLibmInEverySlot) {
    Guest g;
    X86Context& c = g.context();
    for (const Unary& f : kUnary) {
        for (uint32_t top = 0; top < 8; ++top) {
            for (double x : kArguments) {
                FillSlots(c);
                // The stack top's high bits are not part of it.
                c.x87_top = top | (top == 5 ? 0x18u : 0u);
                c.x87[top] = x;
                g.Call(f.hook, {}, Convention::kCdecl, f.name);
                EXPECT_TRUE(Same(c.x87[top], f.libm(x)))
                    << f.name << "(" << x << ") in slot " << top << " gave " << c.x87[top];
                EXPECT_EQ(c.x87_top, top | (top == 5 ? 0x18u : 0u));
                for (uint32_t other = 0; other < 8; ++other)
                    if (other != top) {
                        EXPECT_EQ(c.x87[other], 1000.0 + other) << f.name << " slot " << other;
                    }
            }
        }
    }
}

TEST(MathHooks, SquareRootEdges) {
    Guest g;
    X86Context& c = g.context();
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {{-1.0, kNaN}, {-kInf, kNaN}, {kNaN, kNaN}, {-0.0, -0.0}, {kInf, kInf},
                          {4.0, 2.0},   {2.0, 1.4142135623730951}};
    for (const Case& k : cases) {
        c.x87_top = 7;
        c.x87[7] = k.x;
        g.Call(sub_FFFF006A, {}, Convention::kCdecl, "sqrt");
        EXPECT_TRUE(Same(c.x87[7], k.expected)) << "sqrt(" << k.x << ") gave " << c.x87[7];
    }
}

TEST(MathHooks, PowReadsTheGuestStack) {
    Guest g;
    X86Context& c = g.context();
    const double pairs[][2] = {{2, 10},  {2, -1},    {-8, 1.0 / 3}, {0, -1},   {-2, 3},
                               {kNaN, 0}, {1, kNaN}, {kInf, -2},    {10, 400}, {0.5, kInf}};
    for (uint32_t top = 0; top < 8; ++top) {
        for (const auto& p : pairs) {
            uint32_t words[4];
            std::memcpy(words, &p[0], 8);
            std::memcpy(words + 2, &p[1], 8);
            FillSlots(c);
            c.x87_top = top;
            g.Call(sub_004716D8, {words[0], words[1], words[2], words[3]}, Convention::kCdecl, "pow");
            EXPECT_TRUE(Same(c.x87[top], std::pow(p[0], p[1])))
                << "pow(" << p[0] << ", " << p[1] << ") gave " << c.x87[top];
            EXPECT_EQ(c.x87_top, top);
            for (uint32_t other = 0; other < 8; ++other)
                if (other != top) {
                    EXPECT_EQ(c.x87[other], 1000.0 + other);
                }
        }
    }
    c.x87_top = 3;
    uint32_t two_ten[4];
    const double two = 2, ten = 10;
    std::memcpy(two_ten, &two, 8);
    std::memcpy(two_ten + 2, &ten, 8);
    g.Call(sub_004716D8, {two_ten[0], two_ten[1], two_ten[2], two_ten[3]}, Convention::kCdecl, "pow");
    EXPECT_EQ(c.x87[3], 1024.0);
}

}  // namespace
