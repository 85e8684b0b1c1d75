#pragma once

#include "Pixel.h"

// A ring of eight pixels. Its users never push into a full ring or pop an
// empty one. The operations are defined here so that the per-dot pipeline
// can inline them.
class PixelFIFO {
public:
    static constexpr int CAPACITY = 8;

    PixelFIFO() = default;

    void Push(const Pixel& pixel)
    {
        pixels[write_index] = pixel;
        write_index = (write_index + 1) & (CAPACITY - 1);
        ++count;
    }

    Pixel Pop()
    {
        const Pixel pixel = pixels[read_index];
        read_index = (read_index + 1) & (CAPACITY - 1);
        --count;
        return pixel;
    }

    void Clear()
    {
        write_index = 0;
        read_index = 0;
        count = 0;
    }

    bool IsEmpty() const { return count == 0; }
    int Size() const { return count; }
    // The i-th pixel from the output end; 0 is the next to pop.
    Pixel& operator[](int i) { return pixels[(read_index + i) & (CAPACITY - 1)]; }

private:
    Pixel pixels[CAPACITY] = {};
    int write_index = 0;
    int read_index = 0;
    int count = 0;
};
