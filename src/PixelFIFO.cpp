/*
 * An eight-slot ring of pixels: Push writes at write_index and Pop reads at read_index, each
 * wrapping at CAPACITY, while count tracks the fill; neither checks for full or empty.
 */
#include "PixelFIFO.h"

namespace {

constexpr int CAPACITY = 8;

}  // namespace

void PixelFIFO::Push(const Pixel& pixel)
{
    pixels[write_index] = pixel;
    write_index = (write_index + 1) % CAPACITY;
    ++count;
}

Pixel PixelFIFO::Pop()
{
    const Pixel pixel = pixels[read_index];
    read_index = (read_index + 1) % CAPACITY;
    --count;
    return pixel;
}

void PixelFIFO::Clear()
{
    write_index = 0;
    read_index = 0;
    count = 0;
}

bool PixelFIFO::IsEmpty() const
{
    return count == 0;
}

int PixelFIFO::Size() const
{
    return count;
}

Pixel& PixelFIFO::operator[](int i)
{
    // Index 0 is the oldest pixel, the one Pop would return next.
    return pixels[(read_index + i) % CAPACITY];
}
