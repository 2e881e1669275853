#include "tests/qt/material_editor/MaterialDbFixtures.h"

#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "qt/material_editor/MaterialDBDialog.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/shell/PrivateTempDirectory.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPixmap>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace materialdbtest
{

QByteArray imageBytes(const QColor& colour, const char* format, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 100));
    return bytes;
}

std::string writePackedMaterial(const std::string& path, const std::string& material_name)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    Vestra::Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
    node->setName(material_name);
    root->addNode(node);
    const std::string written = saveMaterialAs(nullptr, Vestra::SceneNodeRef(node), path, false);
    EXPECT_EQ(written, path);
    return written;
}

Catalogue::Catalogue() : dir(guitest::programFolder() + "/catalogue_XXXXXX")
{
    QDir(dir.path()).mkpath("files");
    save();
}

void Catalogue::add(int id, const QString& name, const QString& description, const QString& user,
                    const QString& thumbnail_file, const QByteArray& thumbnail_bytes,
                    const QString& material_file)
{
    QString material = material_file;
    if (material.isEmpty())
    {
        material = QString::number(id) + ".pvrm";
        writePackedMaterial((filesDir() + "/" + material).toStdString(), name.toStdString());
    }
    writeFile(thumbnail_file, thumbnail_bytes);
    entries.push_back(QJsonObject{{"id", id},
                                  {"name", name},
                                  {"description", description},
                                  {"user-name", user},
                                  {"thumbnail", thumbnail_file},
                                  {"material", material}});
    save();
}

void Catalogue::writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(filesDir() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void Catalogue::save()
{
    QJsonArray list;
    for (const QJsonObject& e : entries)
        list.append(e);
    QFile f(dir.path() + "/catalogue.json.part");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(list).toJson());
    f.close();
    std::rename(QFile::encodeName(dir.path() + "/catalogue.json.part").constData(),
                QFile::encodeName(dir.path() + "/catalogue.json").constData());
}

std::vector<QJsonObject> requestsTo(const guitest::MaterialDbStandin& standin,
                                    const QString& path)
{
    std::vector<QJsonObject> found;
    for (const QJsonObject& r : standin.requests())
        if (r.value("path").toString() == path)
            found.push_back(r);
    return found;
}

QString header(const QJsonObject& request, const QString& name)
{
    const QJsonObject headers = request.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    return QString();
}

StdoutCapture::StdoutCapture()
{
    path = guitest::programFolder() + "/stdout_" + guitest::currentTestName() + ".txt";
    std::fflush(stdout);
    saved_fd = dup(STDOUT_FILENO);
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    dup2(saved_fd, STDOUT_FILENO);
    close(saved_fd);
    // What was captured goes on to the real output too, for the test's log.
    std::fputs(text().c_str(), stdout);
    QFile::remove(path);
}

std::string StdoutCapture::text() const
{
    std::fflush(stdout);
    return guitest::readFileBytes(path.toStdString());
}

bool showsWhitePlaceholder(const QLabel* label)
{
    const QPixmap p = label->pixmap(Qt::ReturnByValue);
    if (p.isNull())
        return false;
    const QImage image = p.toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

QColor centreColour(const QLabel* label)
{
    const QPixmap p = label->pixmap(Qt::ReturnByValue);
    if (p.isNull())
        return QColor();
    const QImage image = p.toImage();
    return QColor(image.pixel(image.width() / 2, image.height() / 2));
}

void MaterialDbTest::SetUp()
{
    PrivateTempDirectory::set(temp.path().toStdString());
    QDir(thumbnailCacheDir()).removeRecursively();
}

void MaterialDbTest::TearDown()
{
    closeMaterialDatabase();
    PrivateTempDirectory::clear();
}

std::string MaterialDbTest::appData() const
{
    return PlatformUtils::getAppDataDirectory();
}

std::string MaterialDbTest::materialsDir() const
{
    return FileUtils::join(appData(), "materials");
}

QString MaterialDbTest::dbPath() const
{
    return QString::fromStdString(materialsDir() + "/cache.db");
}

QString MaterialDbTest::thumbnailCacheDir() const
{
    return guitest::programFolder() + "/cache/Vestra Renderer/material_thumbnails";
}

std::string MaterialDbTest::downloadDir() const
{
    return temp.path().toStdString() + "/vestra_temp_dir";
}

void MaterialDbTest::searchAndWait(MaterialDBDialog& dialog, const QString& text)
{
    dialog.search(text);
    guitest::waitUntil(
        [&] { return !dialog.statusbar->currentMessage().startsWith("Contacting"); }, 20000,
        "the search for '" + text.toStdString() + "' to end");
}

} // namespace materialdbtest
