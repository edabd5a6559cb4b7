// The fixed-function vertex stage: one GLSL vertex stage that transforms, skins, lights, generates
// texture coordinates and fogs vertices the way the NV2A's fixed pipeline does, with all of its
// state arriving through uniforms, and the functions that build those uniforms' values from the
// method shadow.
#pragma once

#include <cstdint>

#include "core/gl/shadow.h"

namespace orv {

// The whole fixed-function vertex stage (GLSL 4.00), linked unchanged.
extern const char kFixedFunctionVertexStage[];
// "uniform ivec3 fogCfg;\nuniform vec2 fogParam;\n" followed by the function orvFog; inserted
// verbatim into translated vertex programs (and part of the template).
extern const char kFogFunctionText[];

// The fixed-function uniforms' values from the method shadow, one function per uniform.
void PackComposite(const MethodShadow& s, float out[16]);                // ffMat
void PackModelViews(const MethodShadow& s, float out[64]);               // ffMV
void PackInverseModelViews(const MethodShadow& s, float out[64]);        // ffInv
void PackTextureMatrices(const MethodShadow& s, float out[64]);          // ffTM
void PackTexgenPlanes(const MethodShadow& s, float out[64]);             // ffPlane
void PackLights(const MethodShadow& s, float out[256]);                  // ffL
void PackMaterial(const MethodShadow& s, float out[16]);                 // ffM
void PackFixedFunctionIntegers(const MethodShadow& s, int32_t out[32]);  // ffI

}  // namespace orv
