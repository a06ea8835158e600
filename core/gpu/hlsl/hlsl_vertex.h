#pragma once
// Vertex shaders as HLSL: the fixed-function vertex stage described by a vertex entry.

#include <cstdint>
#include <string>
#include <vector>

#include "core/gpu/programs/keys.h"

namespace gpu {

// The description bytes of a vertex entry for the fixed-function path. Every byte comes from
// the key (and so possibly from disk): the generator accepts any value.
struct FixedVertex {
    uint8_t pretransformed = 0;  // 1: positions are screen x, y, z and 1/w (XYZRHW)
    uint8_t diffuse = 0;         // 1: attribute 3 holds the diffuse colour's bytes B, G, R, A
    uint8_t specular = 0;        // 1: attribute 4 holds the specular colour the same way
    uint8_t texcoords = 0;       // sets of texture coordinates in attributes 9 on (at most 4)
    uint8_t lit = 0;             // 1: lit by the light constants, normals in attribute 2
    uint8_t reserved[31] = {};
};
static_assert(sizeof(FixedVertex) == sizeof(shaderlog::VertexEntry::description));

// The attributes the fixed-function chip numbering gives each input.
constexpr uint32_t kAttributePosition = 0;
constexpr uint32_t kAttributeNormal = 2;
constexpr uint32_t kAttributeDiffuse = 3;
constexpr uint32_t kAttributeSpecular = 4;
constexpr uint32_t kAttributeTexcoord0 = 9;

// The entry of a fixed-function vertex stage with its shading row.
shaderlog::VertexEntry FixedVertexEntry(const FixedVertex& vertex, uint8_t shading_row);

// The HLSL of a vertex entry. A guest program (a non-zero program id) is translated from its
// words; the fixed-function stage transforms by the draw constants' matrix and viewport, or
// passes screen positions through.
std::string VertexHlsl(const shaderlog::VertexEntry& entry, const std::vector<uint32_t>& program);

}  // namespace gpu
