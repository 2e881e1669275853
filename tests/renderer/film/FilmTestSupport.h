/*
 * Helpers that build test input and compare results bit by bit. Bytes assembles a stream field by
 * field and load hands it to a BufferInStream for reading from the start. makeFilm fills a
 * LayerBuffers from one seeded generator, so within one build the same shape and seed give the
 * same film, and sameLayers and sameMap then tell whether a copy of it kept its bits.
 */
#pragma once

// Small films with known contents, and the byte-level stream builders that the
// film and raw image tests share.

#include "foundation/BufferInStream.h"
#include "foundation/BufferOutStream.h"
#include "foundation/MersenneTwister.h"
#include "renderer/film/LayerBuffers.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace FilmTestSupport
{

// Little-endian bytes, as files and buffers carry them.
class Bytes
{
public:
    // Copies the value as it lies in memory, so the host must be little-endian for the stream to
    // be so. Returning the object lets calls be chained.
    Bytes& u32(uint32_t v)
    {
        append(&v, 4);
        return *this;
    }
    Bytes& f64(double v)
    {
        append(&v, 8);
        return *this;
    }
    Bytes& f32(float v)
    {
        append(&v, 4);
        return *this;
    }
    // Writes a 32-bit byte count and then the bytes, without a terminator: "ab" becomes 02 00 00
    // 00 61 62.
    Bytes& str(const std::string& s)
    {
        u32((uint32_t)s.size());
        append(s.data(), s.size());
        return *this;
    }
    Bytes& raw(const std::vector<unsigned char>& b)
    {
        append(b.data(), b.size());
        return *this;
    }
    std::vector<unsigned char> data;

private:
    void append(const void* p, size_t n)
    {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        data.insert(data.end(), c, c + n);
    }
};

inline void load(BufferInStream& in, const std::vector<unsigned char>& bytes)
{
    in.buf.resize(bytes.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(in.buf.data(), bytes.data(), bytes.size());
    in.read_index = 0;
}

// Values that are not whole numbers, negatives included, so that any byte
// slip shows.
inline float randomValue(MersenneTwister& rng)
{
    return MersenneTwister::unitFloat(rng.genrandInt32()) * 4.f - 1.f;
}

inline void fillImage(Image& image, size_t w, size_t h, MersenneTwister& rng)
{
    image.resize(w, h);
    for (size_t i = 0; i < image.numPixels(); ++i)
        image.getPixel(i) = Colour3f(randomValue(rng), randomValue(rng), randomValue(rng));
}

inline void fillMap(ImageMapFloat& map, uint32_t w, uint32_t h, uint32_t c, MersenneTwister& rng)
{
    map.resize(w, h, c);
    for (size_t i = 0; i < map.getDataSize(); ++i)
        map.getData()[i] = randomValue(rng);
}

struct FilmShape
{
    uint32_t width, height, layers, region_layers;
    bool alpha, region_alpha;
    uint32_t spectral_channels; // 0: none
};

inline void makeFilm(LayerBuffers& film, const FilmShape& s, uint32_t seed)
{
    MersenneTwister rng(seed);
    // The draws run through layers, region layers, alpha, region alpha and spectral in turn, so a
    // change to an earlier part changes the values of the later ones.
    film.layers.resize(s.layers);
    for (uint32_t i = 0; i < s.layers; ++i)
    {
        fillImage(film.layers[i].image, s.width, s.height, rng);
        film.layers[i].name = "layer " + std::to_string(i);
    }
    film.region_layers.resize(s.region_layers);
    for (uint32_t i = 0; i < s.region_layers; ++i)
    {
        fillImage(film.region_layers[i].image, s.width, s.height, rng);
        film.region_layers[i].name = "region " + std::to_string(i);
    }
    // A map that is not asked for is left as it was, so pass in a fresh film.
    if (s.alpha)
        fillMap(film.alpha, s.width, s.height, 1, rng);
    if (s.region_alpha)
        fillMap(film.region_alpha, s.width, s.height, 1, rng);
    if (s.spectral_channels)
        fillMap(film.spectral, s.width, s.height, s.spectral_channels, rng);
}

// Stricter than comparing floats: 0 and -0 differ, while a NaN equals its own bit pattern.
inline bool sameBits(const void* a, const void* b, size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

inline bool sameLayers(const LayerArray& a, const LayerArray& b)
{
    if (a.size() != b.size())
        return false;
    // The sizes are compared before the pixels, so that both buffers hold the number of bytes
    // compared.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].image.width() != b[i].image.width() ||
            a[i].image.height() != b[i].image.height() ||
            !sameBits(a[i].image.getData(), b[i].image.getData(), a[i].image.dataSizeBytes()))
            return false;
    return true;
}

inline bool sameMap(const ImageMapFloat& a, const ImageMapFloat& b)
{
    return a.width() == b.width() && a.height() == b.height() &&
           a.channelCount() == b.channelCount() &&
           sameBits(a.getData(), b.getData(), a.getDataSize() * sizeof(float));
}

} // namespace FilmTestSupport
