// The search reply of the material database comes from the network. Reading it either fails
// with Vestra::Exception (an unparsable document, an entry missing a child or with a bad id), or
// returns whether the root is "materials"; another root gives no entries. The entries read
// before a failure stay, and a second read of the same bytes gives the same entries and
// outcome. Every entry's addresses then pass the fetch check without a crash, and a download
// name is taken from each "public-url".

#include "foundation/Exception.h"
#include "qt/material_editor/MaterialDbProtocol.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

struct Outcome
{
    bool failed = false;
    bool has_root = false;
    std::string message;
    std::vector<MaterialDbProtocol::SearchEntry> entries;
};

Outcome read(const uint8_t* data, size_t size)
{
    Outcome o;
    try
    {
        o.has_root = MaterialDbProtocol::readSearchReply(reinterpret_cast<const char*>(data), size,
                                                         o.entries);
    }
    catch (const Vestra::Exception& e)
    {
        o.failed = true;
        o.message = e.what();
    }
    return o;
}

bool same(const MaterialDbProtocol::SearchEntry& a, const MaterialDbProtocol::SearchEntry& b)
{
    return a.name == b.name && a.description == b.description && a.public_url == b.public_url &&
           a.user_name == b.user_name && a.image_url == b.image_url && a.id == b.id;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Outcome first = read(data, size);
    if (first.failed && first.message.empty())
        abort();
    if (!first.failed && !first.has_root && !first.entries.empty())
        abort();
    const Outcome second = read(data, size);
    if (second.failed != first.failed || second.has_root != first.has_root ||
        second.message != first.message || second.entries.size() != first.entries.size())
        abort();
    for (size_t i = 0; i < first.entries.size(); ++i)
    {
        const MaterialDbProtocol::SearchEntry& e = first.entries[i];
        if (!same(e, second.entries[i]))
            abort();
        const QUrl image(QString::fromStdString(e.image_url), QUrl::StrictMode);
        const QUrl material(QString::fromStdString(e.public_url), QUrl::StrictMode);
        if (MaterialDbProtocol::isFetchable(image) &&
            image.scheme() != "http" && image.scheme() != "https")
            abort();
        if (MaterialDbProtocol::isFetchable(material) && !material.userInfo().isEmpty())
            abort();
        const std::string ext = MaterialDbProtocol::downloadExtension(material);
        if (ext.find('/') != std::string::npos)
            abort();
    }
    return 0;
}
