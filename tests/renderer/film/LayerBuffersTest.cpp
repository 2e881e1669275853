/*
 * Pins down the byte layout of a film's stream, the messages for malformed streams, and how films
 * are added and copied. Films are filled from a shape and a seed, turned into bytes in memory, and
 * compared with bytes put together by hand, so a mistake shared by writer and reader still shows.
 * Where a test needs the state before a change, it fills a second film with the same shape and
 * seed and relies on the two being equal.
 */
#include "renderer/film/LayerBuffers.h"

#include "foundation/Exception.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/renderer/film/FilmTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace FilmTestSupport;

namespace
{

std::vector<unsigned char> serialise(const LayerBuffers& film, bool with_regions)
{
    BufferOutStream out;
    film.writeToStream(out, with_regions);
    return out.buf;
}

// The film is not cleared first: what it already holds is part of the input, which
// ReadingReplacesOnlyWhatTheStreamNames depends on.
void deserialise(const std::vector<unsigned char>& bytes, LayerBuffers& film)
{
    BufferInStream in;
    load(in, bytes);
    film.readFromStream(in);
}

Bytes imageBytes(const Image& im)
{
    // Version 1, width, height, then three floats per pixel with no padding: a 2 x 2 image takes
    // 12 + 4 x 12 = 60 bytes.
    Bytes b;
    b.u32(1).u32((uint32_t)im.width()).u32((uint32_t)im.height());
    for (size_t i = 0; i < im.numPixels(); ++i)
        b.f32(im.getPixel(i).r).f32(im.getPixel(i).g).f32(im.getPixel(i).b);
    return b;
}

Bytes mapBytes(const ImageMapFloat& m)
{
    // Differs from the image form by a channel count after the height; the floats then follow in
    // the map's own storage order.
    Bytes b;
    b.u32(1).u32(m.width()).u32(m.height()).u32(m.channelCount());
    for (size_t i = 0; i < m.getDataSize(); ++i)
        b.f32(m.getData()[i]);
    return b;
}

// A whole stream written byte by byte from the documented layout.
Bytes layersChunk(const LayerArray& layers, const char* tag)
{
    Bytes b;
    // Code 100 opens a chunk and its tag says what follows. The closing 101 belongs to the whole
    // stream, not to a chunk, so callers append it after the last one.
    b.u32(100).str(tag).u32((uint32_t)layers.size());
    for (const LayerRecord& l : layers)
        b.str(l.name).raw(imageBytes(l.image).data);
    return b;
}

// Reads into a new film and returns the message, so a stream that is wrongly accepted shows up as
// "(no error)" in the comparison. Only Vestra exceptions are caught.
std::string readError(const std::vector<unsigned char>& bytes)
{
    LayerBuffers film;
    try
    {
        deserialise(bytes, film);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(LayerBuffersStream, PlainFilmHasOnlyTheLayersChunk)
{
    LayerBuffers film;
    // The shape lists width, height, layers, region layers, alpha, region alpha and spectral
    // channels. An absent part leaves no chunk at all, not an empty one.
    makeFilm(film, {3, 2, 2, 0, false, false, 0}, 1);
    Bytes expected;
    expected.u32(1).raw(layersChunk(film.layers, "layers").data).u32(101);
    EXPECT_EQ(serialise(film, true), expected.data);
}

TEST(LayerBuffersStream, ChunksInOrderAndRegionChunksOnlyWhenAsked)
{
    LayerBuffers film;
    makeFilm(film, {2, 3, 2, 2, true, true, 5}, 2);

    Bytes with_regions;
    with_regions.u32(1)
        .raw(layersChunk(film.layers, "layers").data)
        .raw(layersChunk(film.region_layers, "region_layers").data)
        .u32(100)
        .str("alpha")
        .raw(mapBytes(film.alpha).data)
        .u32(100)
        .str("region_alpha")
        .raw(mapBytes(film.region_alpha).data)
        .u32(100)
        .str("spectral")
        .raw(mapBytes(film.spectral).data)
        .u32(101);
    EXPECT_EQ(serialise(film, true), with_regions.data);

    // Without regions both region_layers and region_alpha drop out, although the film holds them;
    // the order of the remaining chunks stays the same.
    Bytes without;
    without.u32(1)
        .raw(layersChunk(film.layers, "layers").data)
        .u32(100)
        .str("alpha")
        .raw(mapBytes(film.alpha).data)
        .u32(100)
        .str("spectral")
        .raw(mapBytes(film.spectral).data)
        .u32(101);
    EXPECT_EQ(serialise(film, false), without.data);
}

TEST(LayerBuffersStream, RoundTripIsBitExact)
{
    LayerBuffers film;
    makeFilm(film, {7, 5, 3, 3, true, true, 16}, 3);
    LayerBuffers back;
    deserialise(serialise(film, true), back);
    EXPECT_TRUE(sameLayers(back.layers, film.layers));
    EXPECT_TRUE(sameLayers(back.region_layers, film.region_layers));
    EXPECT_TRUE(sameMap(back.alpha, film.alpha));
    EXPECT_TRUE(sameMap(back.region_alpha, film.region_alpha));
    EXPECT_TRUE(sameMap(back.spectral, film.spectral));
}

TEST(LayerBuffersStream, ReadingReplacesOnlyWhatTheStreamNames)
{
    LayerBuffers source;
    makeFilm(source, {4, 4, 2, 0, false, false, 0}, 4);
    LayerBuffers target;
    makeFilm(target, {4, 4, 1, 2, true, true, 0}, 5);
    // Same shape and seed as the target, so it records what the target held before reading. All
    // three films are 4 x 4, so the alpha that the target keeps still fits its new layers. The
    // layer count goes from 1 to 2, so the list itself must be replaced.
    LayerBuffers original;
    makeFilm(original, {4, 4, 1, 2, true, true, 0}, 5);

    // A stream without region chunks leaves the reader's region images alone.
    deserialise(serialise(source, false), target);
    EXPECT_TRUE(sameLayers(target.layers, source.layers));
    EXPECT_TRUE(sameLayers(target.region_layers, original.region_layers));
    EXPECT_TRUE(sameMap(target.alpha, original.alpha));
    EXPECT_TRUE(sameMap(target.region_alpha, original.region_alpha));

    // Version and end only: nothing changes.
    Bytes empty;
    empty.u32(1).u32(101);
    deserialise(empty.data, target);
    EXPECT_TRUE(sameLayers(target.layers, source.layers));
    EXPECT_TRUE(sameLayers(target.region_layers, original.region_layers));
}

TEST(LayerBuffersStream, LayerCountLimit)
{
    Bytes thousand;
    // Exactly 1000 layers must pass; 1001 is refused in BadStreamsGiveTheirMessages. An empty name
    // and a 0 x 0 image keep each entry small, and show that an image without pixels is valid.
    thousand.u32(1).u32(100).str("layers").u32(1000);
    for (int i = 0; i < 1000; ++i)
        thousand.str("").u32(1).u32(0).u32(0);
    thousand.u32(101);
    LayerBuffers film;
    deserialise(thousand.data, film);
    EXPECT_EQ(film.getNumLayers(), 1000u);
}

TEST(LayerBuffersStream, BadStreamsGiveTheirMessages)
{
    Image image2x2(2, 2);
    image2x2.zero();
    Image image3x2(3, 2);
    image3x2.zero();
    // The pixel values play no part in the cases below, only sizes and channel counts do. The map
    // with 0 channels has no data to fill.
    ImageMapFloat alpha2x2(2, 2, 1), alpha2x2x2(2, 2, 2), spectral0(2, 2, 0);
    std::fill(alpha2x2.getData(), alpha2x2.getData() + alpha2x2.getDataSize(), 0.f);
    std::fill(alpha2x2x2.getData(), alpha2x2x2.getData() + alpha2x2x2.getDataSize(), 0.f);
    auto layersOf = [](const std::vector<const Image*>& images)
    {
        Bytes b;
        b.u32(100).str("layers").u32((uint32_t)images.size());
        for (const Image* im : images)
            b.str("L").raw(imageBytes(*im).data);
        return b;
    };

    struct Case
    {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // Most of the header cases stop right at the refused value. A reader that went on before
    // checking it would report the end of the buffer instead, so the message also proves that the
    // check comes first. Here the 101 would let a reader that ignored the version finish without
    // an error.
    cases.push_back({"version 2", Bytes().u32(2).u32(101), "Unknown version 2, expected 1."});
    cases.push_back({"chunk code 7", Bytes().u32(1).u32(7), "Unknown chunk type '7'"});
    cases.push_back(
        {"tag depth", Bytes().u32(1).u32(100).str("depth"), "Unknown channel name 'depth'"});
    cases.push_back(
        {"1001 layers", Bytes().u32(1).u32(100).str("layers").u32(1001), "Too many layers."});
    cases.push_back({"1001 region layers", Bytes().u32(1).u32(100).str("region_layers").u32(1001),
                     "Too many region layers."});
    cases.push_back({"tag too long", Bytes().u32(1).u32(100).u32(10001),
                     "String length too long (length=10001)"});
    cases.push_back({"layer name too long", Bytes().u32(1).u32(100).str("layers").u32(1).u32(10001),
                     "String length too long (length=10001)"});
    cases.push_back({"image version 3",
                     Bytes().u32(1).u32(100).str("layers").u32(1).str("a").u32(3).u32(1).u32(1),
                     "Unknown version 3, expected 1."});
    cases.push_back({"map version 0", Bytes().u32(1).u32(100).str("alpha").u32(0),
                     "Unknown version 0, expected 1."});
    // Running out of bytes between chunks is not a normal end: the 101 has to be there.
    cases.push_back({"no end code", Bytes().u32(1), "Read past end of buffer."});
    cases.push_back({"empty stream", Bytes(), "Read past end of buffer."});
    // Far more pixels than the stream holds: refused by the data running out,
    // not by allocating the claim.
    cases.push_back(
        {"lying image size",
         Bytes().u32(1).u32(100).str("layers").u32(1).str("a").u32(1).u32(20000).u32(20000),
         "Read past end of buffer."});
    // 70000 x 70000 x 3 is 14.7 billion components, over the limit, so the header alone is
    // refused. The 20000 x 20000 case above has 1.2 billion, under the limit, and fails only when
    // its pixels are missing.
    cases.push_back(
        {"impossible image size",
         Bytes().u32(1).u32(100).str("layers").u32(1).str("a").u32(1).u32(70000).u32(70000),
         "Image size '70000 x 70000 x 3' exceeds the limit of 4294967295 components"});
    // Images that disagree in size would let pixel-by-pixel readers run off
    // the smaller one.
    cases.push_back({"layers of two sizes",
                     Bytes().u32(1).raw(layersOf({&image2x2, &image3x2}).data).u32(101),
                     "Film images differ in size: layer 1 is 3 x 2, layer 0 is 2 x 2."});
    // From here on each chunk is well formed and the 101 is present, so the refusal can only come
    // from checking the images themselves. The message names the odd image and measures it against
    // layer 0.
    cases.push_back({"alpha smaller than layers",
                     Bytes()
                         .u32(1)
                         .raw(layersOf({&image3x2}).data)
                         .u32(100)
                         .str("alpha")
                         .raw(mapBytes(alpha2x2).data)
                         .u32(101),
                     "Film images differ in size: alpha is 2 x 2, layer 0 is 3 x 2."});
    cases.push_back({"two-channel alpha",
                     Bytes()
                         .u32(1)
                         .raw(layersOf({&image2x2}).data)
                         .u32(100)
                         .str("alpha")
                         .raw(mapBytes(alpha2x2x2).data)
                         .u32(101),
                     "Film image alpha has 2 channels."});
    // A film without spectral data leaves the chunk out. A chunk that is present but has 0
    // channels is an error, even though its size fits the layers.
    cases.push_back({"spectral without channels",
                     Bytes()
                         .u32(1)
                         .raw(layersOf({&image2x2}).data)
                         .u32(100)
                         .str("spectral")
                         .raw(mapBytes(spectral0).data)
                         .u32(101),
                     "Film image spectral has 0 channels."});

    for (const Case& c : cases)
        EXPECT_EQ(readError(c.bytes.data), c.message) << c.what;
}

TEST(LayerBuffersStream, EveryCutOfAStreamIsRefused)
{
    LayerBuffers film;
    makeFilm(film, {3, 2, 2, 1, true, true, 3}, 6);
    const std::vector<unsigned char> bytes = serialise(film, true);
    // Stops one short of the full length, since the whole stream is valid. The cuts include those
    // right after a complete chunk, which look whole but lack the 101. The number of reads grows
    // with the stream, so the film is kept small.
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + n);
        EXPECT_EQ(readError(cut), "Read past end of buffer.") << n;
    }
}

TEST(LayerBuffersSize, CountsPixelBytesOnly)
{
    LayerBuffers film;
    EXPECT_EQ(film.getSerialisedSize(), 0u);
    makeFilm(film, {5, 4, 3, 2, true, true, 16}, 7);
    // Colour pixels take 12 bytes and map values 4: 720 + 480 + 4 x 360 = 2640. Names, tags and
    // headers are not counted, so the written stream is longer than this.
    EXPECT_EQ(film.getSerialisedSize(),
              3u * 5 * 4 * 12 + 2u * 5 * 4 * 12 + 4u * (20 + 20 + 20 * 16));
}

TEST(LayerBuffersAdd, SumsEveryImageButThePreviews)
{
    LayerBuffers a, b, a_copy;
    makeFilm(a, {3, 3, 2, 1, true, true, 4}, 8);
    // Keeps the values that a held before the sum, since add changes a in place. Exact equality is
    // fair because the expected value is the same single float addition.
    makeFilm(a_copy, {3, 3, 2, 1, true, true, 4}, 8);
    makeFilm(b, {3, 3, 2, 1, true, true, 4}, 9);
    b.preview_layers.resize(1); // previews differ: not a shape mismatch
    a.add(b);
    for (size_t z = 0; z < 2; ++z)
        for (size_t i = 0; i < 9; ++i)
            EXPECT_EQ(a.layers[z].image.getPixel(i).g,
                      a_copy.layers[z].image.getPixel(i).g + b.layers[z].image.getPixel(i).g);
    EXPECT_EQ(a.region_layers[0].image.getPixel(4).b,
              a_copy.region_layers[0].image.getPixel(4).b + b.region_layers[0].image.getPixel(4).b);
    EXPECT_EQ(a.alpha.getData()[5], a_copy.alpha.getData()[5] + b.alpha.getData()[5]);
    EXPECT_EQ(a.region_alpha.getData()[2],
              a_copy.region_alpha.getData()[2] + b.region_alpha.getData()[2]);
    EXPECT_EQ(a.spectral.getData()[35], a_copy.spectral.getData()[35] + b.spectral.getData()[35]);
}

TEST(LayerBuffersAdd, MismatchesAreRefusedBeforeAnythingChanges)
{
    const FilmShape base = {3, 3, 2, 1, true, true, 4};
    struct Case
    {
        FilmShape other;
        // Only layer 1 gets the other width, 4 instead of 3. An add that checked each layer just
        // before summing it would already have changed layer 0, and the comparison with a_copy
        // would catch that.
        uint32_t other_width_of_layer_1; // 0: as the shape says
        const char* message;
    };
    const Case cases[] = {
        {{3, 3, 3, 1, true, true, 4}, 0, "Num layers differs"},
        {{3, 3, 2, 1, true, true, 4}, 4, "Dimensions not the same"},
        {{3, 3, 2, 0, true, true, 4}, 0, "Num region layers differs"},
        {{3, 3, 2, 1, false, true, 4}, 0, "Alpha channel presence differs"},
        {{3, 3, 2, 1, true, false, 4}, 0, "Region Alpha channel presence differs"},
        {{3, 3, 2, 1, true, true, 0}, 0, "Spectral channel presence differs"},
        {{3, 3, 2, 1, true, true, 5}, 0, "Spectral channel dimensions differ"},
    };
    for (const Case& c : cases)
    {
        LayerBuffers a, b, a_copy;
        makeFilm(a, base, 10);
        makeFilm(a_copy, base, 10);
        makeFilm(b, c.other, 11);
        if (c.other_width_of_layer_1)
            b.layers[1].image.resize(c.other_width_of_layer_1, 3);
        try
        {
            a.add(b);
            ADD_FAILURE() << c.message;
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_TRUE(sameLayers(a.layers, a_copy.layers)) << c.message;
        EXPECT_TRUE(sameLayers(a.region_layers, a_copy.region_layers)) << c.message;
        EXPECT_TRUE(sameMap(a.alpha, a_copy.alpha)) << c.message;
    }

    // Maps of other dimensions.
    LayerBuffers a, b;
    makeFilm(a, base, 12);
    makeFilm(b, base, 13);
    // Width and height still match; only the channel count differs.
    b.alpha.resize(3, 3, 2);
    try
    {
        a.add(b);
        ADD_FAILURE();
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Alpha channel dimensions differ");
    }
    // Alpha is put back so that the check for region alpha is reached. A 9 x 1 map holds as many
    // values as a 3 x 3 one, so comparing the number of values would not be enough.
    b.alpha.resize(3, 3, 1);
    b.region_alpha.resize(9, 1, 1);
    try
    {
        a.add(b);
        ADD_FAILURE();
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Region Alpha channel dimensions differ");
    }
}

TEST(LayerBuffersStream, MasterBufferFormsAreTheSameStream)
{
    LayerBuffers film;
    makeFilm(film, {2, 2, 1, 1, true, true, 2}, 14);
    BufferOutStream out;
    // The static functions must give the same bytes as the film's own methods. Region layers are
    // compared after reading because they are written only when the flag is true.
    MasterBuffer::writeToStream(film, out, true);
    EXPECT_EQ(out.buf, serialise(film, true));
    LayerBuffers back;
    BufferInStream in;
    load(in, out.buf);
    MasterBuffer::readFromStream(in, back);
    EXPECT_TRUE(sameLayers(back.region_layers, film.region_layers));
}

// The copy a save works on must be the film as its stream shows it, whatever the copy held
// before, and a second copy of the same shape must land in the storage the first one made.
TEST(LayerBuffersCopy, CopiesEveryImageButThePreviewsAndReusesItsStorage)
{
    struct Case
    {
        const char* name;
        FilmShape before; // what the copy held
        FilmShape film;
        bool regions_active;
    };
    // An all-zero shape leaves the copy empty. Over a larger film, the old region layers, alpha
    // maps and spectral data must disappear, because anything left behind would add a chunk to the
    // stream.
    const Case cases[] = {
        {"into an empty set", {0, 0, 0, 0, false, false, 0}, {5, 3, 2, 0, false, false, 0}, false},
        {"every image", {0, 0, 0, 0, false, false, 0}, {5, 3, 2, 2, true, true, 6}, true},
        {"over a larger film", {9, 7, 3, 2, true, true, 8}, {5, 3, 1, 0, false, false, 0}, false},
        {"over a smaller film", {2, 2, 1, 0, false, false, 0}, {6, 4, 3, 1, true, false, 2}, true},
    };
    for (const Case& c : cases)
    {
        LayerBuffers film, copy;
        makeFilm(film, c.film, 3);
        film.regionsActive = c.regions_active;
        // The stream carries neither gamma nor regionsActive, so comparing streams cannot vouch
        // for them and both get a check of their own. The copy's flag starts as the opposite, so
        // it matches only if it is really copied.
        film.alpha.setGamma(1.0f);
        makeFilm(copy, c.before, 4);
        copy.regionsActive = !c.regions_active;
        copy.preview_layers.resize(1);
        copy.preview_layers[0].image.resize(2, 2);

        copy.copyFrom(film);
        EXPECT_EQ(serialise(copy, true), serialise(film, true)) << c.name;
        EXPECT_EQ(copy.regionsActive, c.regions_active) << c.name;
        EXPECT_EQ(copy.alpha.gamma(), film.alpha.gamma()) << c.name;
        for (size_t i = 0; i < film.layers.size(); ++i)
            EXPECT_EQ(copy.layers[i].name, film.layers[i].name) << c.name;
        // The previews are not the film's to give.
        ASSERT_EQ(copy.preview_layers.size(), 1u) << c.name;
        EXPECT_EQ(copy.preview_layers[0].image.width(), 2u) << c.name;

        // Same shape, new values: the same storage takes them.
        std::vector<const void*> storage;
        for (const LayerRecord& l : copy.layers)
            storage.push_back(l.image.getData());
        for (const LayerRecord& l : copy.region_layers)
            storage.push_back(l.image.getData());
        storage.push_back(copy.alpha.getData());
        storage.push_back(copy.region_alpha.getData());
        storage.push_back(copy.spectral.getData());
        LayerBuffers changed;
        makeFilm(changed, c.film, 5);
        copy.copyFrom(changed);
        EXPECT_EQ(serialise(copy, true), serialise(changed, true)) << c.name;
        std::vector<const void*> again;
        for (const LayerRecord& l : copy.layers)
            again.push_back(l.image.getData());
        for (const LayerRecord& l : copy.region_layers)
            again.push_back(l.image.getData());
        again.push_back(copy.alpha.getData());
        again.push_back(copy.region_alpha.getData());
        again.push_back(copy.spectral.getData());
        EXPECT_EQ(again, storage) << c.name;
    }
}
