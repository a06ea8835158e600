#pragma once
// The game's Direct3D functions that the layer replaces, by guest address. Each is
// guest-callable: arguments are the words at esp + 4i (some in registers), the result is in
// eax, and each pops its own stack arguments.

#include <cstdint>

#include "core/x86/context.h"

#define D3D_REPLACED(address) void sub_##address(X86Context& ctx, uint8_t* base)

// Device, present and vertical blank.
D3D_REPLACED(0053D8B0);  // CreateDevice(parameters); ecx: where the device pointer goes
D3D_REPLACED(0053D700);  // Swap
D3D_REPLACED(00538E00);  // SetRenderTarget(target, depth)
D3D_REPLACED(FFFF001C);  // MakeSpace
D3D_REPLACED(0053C300);  // MakeRequestedSpace(ignored)
D3D_REPLACED(FFFF0046);  // BlockOnResource(resource)
D3D_REPLACED(FFFF0045);  // wait until a resource is not busy (resource)
D3D_REPLACED(0053B940);  // is a resource busy; ecx: resource
D3D_REPLACED(FFFF0062);  // the surface lock (six), then the game's own
D3D_REPLACED(FFFF000C);  // wait for a fence (fence)
D3D_REPLACED(FFFF0018);  // insert a fence
D3D_REPLACED(0053BEA0);  // insert a fence (ignored)
D3D_REPLACED(FFFF0019);  // is a fence pending (fence)
D3D_REPLACED(FFFF0049);  // kick the push buffer
D3D_REPLACED(FFFF000D);  // wait for the vertical blank
D3D_REPLACED(0053A0E0);  // persist the display
D3D_REPLACED(FFFF001F);  // set the gamma ramp (flags, ramp)
D3D_REPLACED(FFFF0015);  // get a back buffer (index)
D3D_REPLACED(FFFF0017);  // get the render target
D3D_REPLACED(FFFF0016);  // get the depth-stencil surface

// Render, texture, transform and light state.
D3D_REPLACED(0053B9F0);  // Clear(count, rects, flags, colour, z, stencil)
D3D_REPLACED(00539230);  // CopyRects(source, rects, count, destination, points)
D3D_REPLACED(00539710);  // SetViewport(viewport)
D3D_REPLACED(00539D70);  // SetScissors(count, exclusive, rects)
D3D_REPLACED(FFFF003A);  // SetScreenSpaceOffset(x, y)
D3D_REPLACED(FFFF0034);  // simple render state; ecx: method, edx: value
D3D_REPLACED(FFFF0023);  // SetRenderState(state, value)
D3D_REPLACED(005379C0);  // texture coordinate index; esi: stage; value
D3D_REPLACED(FFFF003E);  // bump-environment state (stage, state, value)
D3D_REPLACED(FFFF003D);  // border colour (stage, value)
D3D_REPLACED(FFFF003F);  // colour-key colour (stage, value)
D3D_REPLACED(FFFF003C);  // SetTextureStageState(stage, state, value)
D3D_REPLACED(00539600);  // SetTransform; eax: number, edx: matrix
D3D_REPLACED(FFFF0021);  // SetMaterial(material)
D3D_REPLACED(FFFF0020);  // SetLight(index, light), then the game's own
D3D_REPLACED(FFFF001A);  // LightEnable(index, enable), then the game's own
D3D_REPLACED(00539960);  // SetTexture; eax: stage; texture
D3D_REPLACED(FFFF0022);  // SetPalette(stage, palette)
D3D_REPLACED(FFFF0044);  // SwitchTexture; ecx: method, edx: data; format
D3D_REPLACED(00535F00);  // SetStreamSource; eax: stream, ebx: buffer; stride
D3D_REPLACED(00539B40);  // SetIndices; ebx: buffer; base vertex index

// Shaders and their constants.
D3D_REPLACED(005366A0);  // CreateVertexShader(declaration, program, handle out, usage)
D3D_REPLACED(FFFF0010);  // DeleteVertexShader(handle)
D3D_REPLACED(00536CE0);  // GetVertexShaderFunction; eax: buffer, ecx: size word, edx: handle
D3D_REPLACED(00536930);  // SetVertexShader(handle or FVF)
D3D_REPLACED(FFFF0042);  // one vertex constant; ecx: register, edx: data
D3D_REPLACED(FFFF0041);  // one vertex constant; ecx: register, edx: data
D3D_REPLACED(FFFF0043);  // four vertex constants; ecx: register, edx: data
D3D_REPLACED(00536C00);  // vertex constants; ecx: register, edx: data; size in words
D3D_REPLACED(FFFF001B);  // LoadVertexShader(handle, first slot)
D3D_REPLACED(00536210);  // SelectVertexShader; eax: handle, ebx: start slot
D3D_REPLACED(005362D0);  // SetShaderConstantMode; eax: mode
D3D_REPLACED(FFFF000E);  // CreatePixelShader(definition, handle out)
D3D_REPLACED(FFFF000F);  // DeletePixelShader(handle)
D3D_REPLACED(00538690);  // SetPixelShader; eax: handle
D3D_REPLACED(005388A0);  // pixel constants; eax: count, ecx: first register; data

// Draws, push blocks and immediate vertices.
D3D_REPLACED(0053A930);  // DrawVertices; eax: count, ecx: first vertex; primitive
D3D_REPLACED(0053AA00);  // DrawIndexedVertices(primitive, index count, indices)
D3D_REPLACED(0053A600);  // DrawVerticesUP(primitive, count, vertices, stride)
D3D_REPLACED(0053A7B0);  // DrawIndexedVerticesUP(primitive, index count, indices, vertices, stride)
D3D_REPLACED(FFFF000B);  // BeginPush(size in words); 0 when no region of that size can be had
D3D_REPLACED(FFFF0013);  // EndPush(end address)
D3D_REPLACED(FFFF000A);  // Begin(primitive)
D3D_REPLACED(FFFF0012);  // End

// Unsupported: functions the layer does not carry out. Each pops its arguments, answers a fixed
// value and logs once (replaced_unsupported.cpp).
D3D_REPLACED(FFFF001D);  // no arguments, answers 1
D3D_REPLACED(0053C190);  // two arguments, answers 0
D3D_REPLACED(0053C450);  // no arguments, answers 0
D3D_REPLACED(FFFF0014);  // no arguments, answers 0
D3D_REPLACED(FFFF001E);  // one argument, answers 0
D3D_REPLACED(FFFF003B);  // one argument, answers 0
D3D_REPLACED(FFFF0011);  // one argument, answers 0
D3D_REPLACED(FFFF0040);  // two arguments, answers 0

// The per-function render-state setters: X(state, address).
#define D3D_STATE_SETTERS(X)                                                                 \
    X(136, 00537960) X(137, FFFF0038) X(138, 00537010) X(139, FFFF0027) X(140, FFFF0024)      \
    X(141, FFFF0037) X(142, FFFF002E) X(143, 00537190) X(144, 00537230) X(145, 005372E0)      \
    X(146, FFFF0028) X(147, 00537070) X(148, FFFF0036) X(150, FFFF0029) X(151, FFFF0026)      \
    X(152, FFFF002A) X(153, FFFF002B) X(154, FFFF002C) X(155, FFFF002D) X(156, FFFF0033)      \
    X(157, 005373D0) X(158, FFFF0032) X(159, 00537440) X(160, FFFF0039) X(161, FFFF002F)      \
    X(162, FFFF0035) X(163, FFFF0030) X(164, FFFF0031) X(165, FFFF0025)
#define D3D_DECLARE_SETTER(state, address) D3D_REPLACED(address);
D3D_STATE_SETTERS(D3D_DECLARE_SETTER)
#undef D3D_DECLARE_SETTER

// The game's own bodies that some replacements run after their own work.
void __imp__sub_FFFF0062(X86Context& ctx, uint8_t* base);
void __imp__sub_FFFF0020(X86Context& ctx, uint8_t* base);
void __imp__sub_FFFF001A(X86Context& ctx, uint8_t* base);
