// Pixel work behind the presentation's texture: mipmap level 1 as this OpenGL makes it, and a
// level 0 with level 1 already blended in, for drawing without mipmaps. Blocks of 32-bit pixels,
// w and h even; internal to present/.
#pragma once

#include <cstdint>
#include <vector>

// Level 1 of a w x h block: each texel the midpoint of its 2x2 block, filtered along the
// row and then across the two rows, rounding halves up.
void fai_livello1(const uint32_t *src, int w, int h, std::vector<uint32_t> &out);

// Each texel of a w x h block blended toward its level-1 texel by peso/256, byte by byte:
// (a * (256 - peso) + b * peso + 128) >> 8, as a filter that samples both levels does.
void fondi_livelli(const uint32_t *src, int w, int h, int peso, std::vector<uint32_t> &out);
