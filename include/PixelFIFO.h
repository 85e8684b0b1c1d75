#pragma once

#include "Pixel.h"

// A ring of eight pixels. Its users never push into a full ring or pop an
// empty one.
class PixelFIFO {
public:
    PixelFIFO() = default;

    void Push(const Pixel& pixel);
    Pixel Pop();
    void Clear();
    bool IsEmpty() const;
    int Size() const;
    // The i-th pixel from the output end; 0 is the next to pop.
    Pixel& operator[](int i);

private:
    Pixel pixels[8] = {};
    int write_index = 0;
    int read_index = 0;
    int count = 0;
};
