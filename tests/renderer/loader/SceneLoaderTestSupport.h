/*
 * Shared setup for the texture-loading tests: it writes small PNGs into a scratch directory, wraps
 * their paths in texture records, and provides a loader whose results can be compared with the
 * TextureServer behind it. Loader and server() share the same data managers, so a map bound by the
 * loader can be matched by pointer. gtest builds a new fixture for each test, so loaded textures
 * and reported files do not carry over.
 */
#pragma once

#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TextureServer.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A loader over fresh data managers, a load context with a two-worker task manager and a
// buffered print output, and a scratch directory for texture files.
class SceneLoaderFixture : public ::testing::Test
{
protected:
    SceneLoaderFixture()
        : task_manager(2), data_managers(new DataManagers(std::string())),
          loader(new Vestra::SceneLoader(data_managers))
    {
        // The context is given addresses of fixture members. It is declared last, so it is
        // destroyed before them.
        context.taskManager = &task_manager;
        context.printOutput = &print;
    }

    TextureServer& server() { return data_managers->getTextureServer(); }

    // An 8-bit PNG of the given channel count whose bytes are pixels (repeated to fill).
    std::string writePNG(const std::string& name, size_t w, size_t h, size_t channels,
                         const std::vector<unsigned char>& pixels = {100})
    {
        std::vector<unsigned char> bytes(w * h * channels);
        // The pattern runs on across channels and pixels: {1, 2} on three channels gives 1,2,1
        // then 2,1,2. It must not be empty, since the index is taken modulo its size.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = pixels[i % pixels.size()];
        const std::string path = dir.file(name);
        PNGEncoder::writePlain(Bitmap(w, h, channels, bytes.data()), path);
        return path;
    }

    static Vestra::Texture textureRecord(const std::string& path,
                                         Vestra::TexCoordGenerator* generator = nullptr)
    {
        Vestra::Texture t;
        t.path = Vestra::String(path);
        // Null selects a plain UV mapping, so a test that needs a record without a generator has
        // to clear the field afterwards.
        t.tex_coord_generation = generator != nullptr
                                     ? Vestra::Reference<Vestra::TexCoordGenerator>(generator)
                                     : Vestra::Reference<Vestra::TexCoordGenerator>(
                                           new Vestra::UVTexCoordGenerator());
        return t;
    }

    static Vestra::TexCoordGenerator* environmentGenerator()
    {
        return new Vestra::SphericalEnvTexCoordGenerator(
            Vestra::Reference<Vestra::Rotation>(new Vestra::MatrixRotation()));
    }

    ExternalTool::ScratchDir dir;
    TaskManager task_manager;
    // Must stay declared before loader: members are initialised in declaration order, and the
    // loader is constructed from this pointer.
    RefPtr<DataManagers> data_managers;
    RefPtr<Vestra::SceneLoader> loader;
    BufferedPrintOutput print;
    Vestra::SceneLoadContext context;
};
