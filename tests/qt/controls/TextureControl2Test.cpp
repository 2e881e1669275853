// The texture control against the texture it edits and the files it shows: binding writes
// nothing, each user edit writes the texture and is reported once, and the previews are the
// thumbnails of the file with the texture's mapping applied.

#include "qt/controls/TextureControl2.h"

#include "qt/controls/ApertureControl.h"
#include "qt/controls/ObstacleMapControl.h"
#include "qt/controls/TextureEditorDialog.h"

#include "qt/controls/FileSelectWidget.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/ThumbnailImage.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/QtUtils.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/material_editor/MaterialFixtures.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/TypeInto.h"
#include "tests/qt/support/UrlRecorder.h"
#include "tests/qt/support/Wait.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The control is a member and so is built before SetUp installs the cache, which means it has to
// look the cache up when it needs it, not when it is constructed. The control is also declared
// after the cache and the directory, so it is destroyed before them.
class TextureControl2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThumbnailCache::setInstance(&cache);
        // Sends "file" addresses to the recorder, so that opening an image in a test starts no
        // viewer and the address can be inspected afterwards.
        QDesktopServices::setUrlHandler("file", &guitest::UrlRecorder::instance(), "openUrl");
        rgb = file("bricks.png");
        // 40 x 20: red rises to the right, green downwards, blue constant.
        guitest::writePng(rgb, 40, 20, 3,
                          [](int x, int y, unsigned char* p)
                          {
                              // The largest values are 6 * 39 = 234 and 12 * 19 = 228, so both
                              // ramps fit a byte without wrapping. A larger image would need
                              // smaller factors.
                              p[0] = static_cast<unsigned char>(6 * x);
                              p[1] = static_cast<unsigned char>(12 * y);
                              p[2] = 90;
                          });
        texture = new UITexture();
        texture->path = rgb;
        changed.reset(new QSignalSpy(&control, &TextureControl2::textureChanged));
        // A lambda receives the std::string directly, while a QSignalSpy would have to carry it in
        // a QVariant. It is connected once per test, so each report adds exactly one entry.
        QObject::connect(&control, &TextureControl2::reloadTexture,
                         [this](const std::string& path) { reloaded.push_back(path); });
    }

    void TearDown() override
    {
        // The URL handler and the cache instance are global to the process. The installed cache is
        // a member of this fixture, so its registration has to go before the fixture is destroyed.
        QDesktopServices::unsetUrlHandler("file");
        ThumbnailCache::clearInstance();
    }

    std::string file(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    static QImage shown(const QLabel* label)
    {
        // Both sides of a comparison are brought to RGB32, so a different pixel format or an alpha
        // channel cannot make equal pictures differ. A label without a pixmap gives a null image.
        return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32);
    }
    static QImage rgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

    // The previews as the thumbnail and the texture make them.
    void expectPreviewsOf(const UITextureRef& tex)
    {
        // The expected pictures are built from the cache's own entry for the path, so this helper
        // checks that the control shows the right entry with the right mapping. It does not check
        // the decoding, which tests do by looking at single pixels.
        const Thumbnail* entry = cache.getThumbnail(tex->path, 300);
        ASSERT_NE(entry, nullptr);
        guitest::expectImagesNear(shown(control.texturePreview), rgb32(imageFromThumbnail(entry, tex)), 1);
        guitest::expectImagesNear(shown(control.textureOriginal), rgb32(imageFromThumbnail(entry)), 1);
    }

    // Counts decodes since the fixture's cache was made. Tests take the number before an action
    // and compare it afterwards to tell a cached picture from a file read again.
    int decodes() const { return int(cache.decodeCount()); }

    QTemporaryDir dir;
    ThumbnailCache cache{guitest::resourcesDir().toStdString()};
    TextureControl2 control;
    std::string rgb;
    UITextureRef texture;
    std::unique_ptr<QSignalSpy> changed;
    // The paths of the reloadTexture reports.
    std::vector<std::string> reloaded;
};

} // namespace

// A slot named after a form object that matches no signal is only a warning at run time.
TEST(TextureEditingFormsTest, EverySlotNamedAfterAFormObjectIsConnected)
{
    // The recorder has to exist before the windows, because Qt prints the warning about an
    // unmatched slot while a form is being set up. The inner block also destroys the windows
    // before the messages are checked, so warnings from their destruction count too.
    guitest::QtMessageRecorder messages;
    {
        TextureEditorDialog window(nullptr, UIChannel::Albedo, 1, DisplayUnit());
        ApertureControl aperture;
        ObstacleMapControl obstacle;
        EXPECT_EQ(window.centralWidget(), window.centralwidget);
        EXPECT_EQ(window.windowTitle(), "MainWindow");
        EXPECT_EQ(window.textureControl->texCoordGen->SphericalSettings->objectName(),
                  "SphericalSettings");
    }
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

TEST_F(TextureControl2Test, TheScaleBoxStepsByTheChannel)
{
    struct Case
    {
        UIChannelType channel;
        double step;
    };
    // In this order: a later binding to another channel sets the step again.
    const Case cases[] = {{UIChannel::Displacement, 0.001}, {UIChannel::Albedo, 0.1},
                          {UIChannel::Bump, 0.0001},        {UIChannel::Roughness, 0.1},
                          {UIChannel::Displacement, 0.001}, {UIChannel::Emission, 0.1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channel);
        control.setTexture(texture, c.channel, DisplayUnit());
        // Only the B box follows the channel: 0.001 for displacement, 0.0001 for bump and 0.1 for
        // the others listed. A and the exponent must stay at 0.1 whatever was bound before.
        EXPECT_EQ(control.spinB->singleStep(), c.step);
        EXPECT_EQ(control.spinA->singleStep(), 0.1);
        EXPECT_EQ(control.spinExponent->singleStep(), 0.1);
    }
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(TextureControl2Test, ValuesShowInTheUnitAndTypedOnesAreStoredInIt)
{
    // The last argument is the size of one unit in stored terms. Stored values are divided by it
    // for display, so 0.25 shows as 25 and -0.125 as -12.5, and typed values are multiplied by it.
    const DisplayUnit centimetres("Centimetres", " cm", 0.01);
    texture->a = 0.25;
    texture->b = 0.5;
    texture->c = -0.125;
    control.setTexture(texture, UIChannel::Displacement, centimetres);
    EXPECT_EQ(control.spinA->value(), 25);
    EXPECT_EQ(control.spinB->value(), 50);
    EXPECT_EQ(control.spinC->value(), -12.5);
    for (QDoubleSpinBox* box : {control.spinA, control.spinB, control.spinC})
    {
        EXPECT_EQ(box->toolTip(), "Centimetres");
        EXPECT_EQ(box->suffix(), " cm");
    }
    // The gamma is no length.
    EXPECT_EQ(control.spinExponent->suffix(), "");
    guitest::typeInto(control.spinB, "20");
    // Written as the typed number times the unit's factor, so that the comparison holds to the
    // last bit.
    EXPECT_EQ(texture->b, 20 * 0.01);
    EXPECT_EQ(changed->count(), 1);
}

TEST_F(TextureControl2Test, BindingShowsStoredValuesAndWritesNoneBack)
{
    texture->a = 5e6;     // beyond the box's 10^6
    texture->c = -2.5e6;  // below its -10^6
    texture->b = 0.3;
    texture->exponent = 150; // beyond the Gamma box's 100
    // Marks the exponent as given, so the box takes the stored 150, cut to its limit of 100, and
    // not the gamma of the image.
    texture->exponent_set = true;
    texture->smooth = true;
    texture->tex_coord_generator->type = 2;
    // Repeated binding is the point here: it must neither write the clamped values back, nor
    // decode the file again, nor connect the signals a second time.
    for (int i = 0; i < 3; ++i)
        control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
    EXPECT_EQ(control.spinA->value(), 1e6);
    EXPECT_EQ(control.spinC->value(), -1e6);
    EXPECT_EQ(control.spinExponent->value(), 100);
    EXPECT_TRUE(control.smoothCheckBox->isChecked());
    EXPECT_EQ(control.textureFileSelector->getFilename(), QString::fromStdString(rgb));
    EXPECT_EQ(control.texCoordGen->texCoordGenTypeComboBox->currentText(), "Spherical Environment");
    EXPECT_EQ(texture->a, 5e6);
    EXPECT_EQ(texture->c, -2.5e6);
    EXPECT_EQ(texture->b, 0.3);
    EXPECT_EQ(texture->exponent, 150);
    EXPECT_EQ(texture->tex_coord_generator->type, 2);
    EXPECT_EQ(changed->count(), 0);
    EXPECT_EQ(int(reloaded.size()), 0);
    // The file was decoded once for all three bindings.
    EXPECT_EQ(decodes(), 1);

    // The mapping's change after three bindings is reported once.
    control.texCoordGen->texCoordGenTypeComboBox->setCurrentIndex(0);
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(texture->tex_coord_generator->type, 0);
}

TEST_F(TextureControl2Test, AnExponentNotGivenStaysSoAndTheBoxShowsTheImagesGamma)
{
    const std::string exr = file("sky.exr");
    guitest::writeFloatExr(exr, 8, 4, 0.5f, 0.25f, 2.0f);

    // A material whose colour is the linear image, its exponent left to the image.
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    Vestra::Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
    node->setName("Sky");
    root->addNode(node);
    UIMaterialWindowManager manager;
    UIMaterialRef material = new UIMaterial(false);
    material->albedo->enabled = true;
    material->albedo->type = UIChannelSource::Texture;
    material->albedo->texture_shader_mode = UIChannelMode::Texture;
    material->albedo->texture->path = exr;
    manager.addUINode(material, node->getUID());
    // The material's text before an editor is opened serves as the reference. An editor that wrote
    // its displayed gamma into the texture would add an "exponent" entry and make the later
    // comparison fail.
    const std::string before = uimaterialtest::materialText(*material->buildMaterial(root));
    ASSERT_NE(before.find("sky.exr"), std::string::npos) << before;
    ASSERT_EQ(before.find("exponent"), std::string::npos) << before;

    QWidget* window = manager.openTextureEditor(material->albedo->texture, UIChannel::Albedo,
                                                node->getUID(), DisplayUnit());
    // The manager returns the window as a plain QWidget, so the control inside is looked up by its
    // type.
    auto* editor = window->findChild<TextureControl2*>();
    ASSERT_NE(editor, nullptr);
    // The box shows 1.0, the gamma of the linear image, while the texture keeps its stored 2.2 and
    // stays marked as not given. What is displayed and what is stored differ on purpose until the
    // user edits the box.
    EXPECT_EQ(editor->spinExponent->value(), 1.0);
    EXPECT_FALSE(material->albedo->texture->exponent_set);
    EXPECT_EQ(material->albedo->texture->exponent, 2.2);
    EXPECT_EQ(uimaterialtest::materialText(*material->buildMaterial(root)), before);
    // The linear image previews as stored, whatever the exponent.
    const Thumbnail* entry = cache.getThumbnail(exr, 300);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->linear);
    guitest::expectImagesNear(shown(editor->texturePreview),
                              rgb32(imageFromThumbnail(entry, material->albedo->texture)), 1);

    // An 8-bit image shows its own gamma, 2.2.
    control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
    EXPECT_EQ(control.spinExponent->value(), 2.2);
    EXPECT_EQ(control.spinExponent->text(), "2.2");
    EXPECT_FALSE(texture->exponent_set);

    // Only the user's edit gives the exponent.
    guitest::typeInto(editor->spinExponent, "1.8");
    // The edit does two things: it stores 1.8 and sets the flag. Without the flag the material's
    // text would still leave the exponent out.
    EXPECT_TRUE(material->albedo->texture->exponent_set);
    EXPECT_EQ(material->albedo->texture->exponent, 1.8);
    EXPECT_NE(uimaterialtest::materialText(*material->buildMaterial(root)).find("exponent"),
              std::string::npos);
    manager.closeEditorWindows();
    // One pass of the event loop delivers what closing the windows has posted while the manager
    // and the fixture's cache still exist.
    guitest::runEventLoopOnce();
}

TEST_F(TextureControl2Test, EachValueEditIsReportedOnceAndRedrawsOnlyThePreview)
{
    control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
    expectPreviewsOf(texture);
    // A snapshot of the unmapped picture. Later rounds compare against it with tolerance 0, since
    // a value edit must leave that label exactly as it was.
    const QImage original = shown(control.textureOriginal);
    // Taken after the first preview check, so that lookup cannot be mistaken for a decode caused
    // by an edit.
    const int decoded = decodes();

    struct Edit
    {
        QDoubleSpinBox* box;
        const char* text;
    };
    const Edit edits[] = {{control.spinA, "0.5"},
                          {control.spinB, "0.25"},
                          {control.spinC, "0.125"},
                          {control.spinExponent, "1.5"}};
    int expected = 0;
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.text);
        guitest::typeInto(e.box, e.text);
        // The macro evaluates its arguments once, so the increment is safe here and each round
        // expects exactly one more report than the last.
        EXPECT_EQ(changed->count(), ++expected);
        const Thumbnail* entry = cache.getThumbnail(rgb, 300);
        ASSERT_NE(entry, nullptr);
        guitest::expectImagesNear(shown(control.texturePreview),
                                  rgb32(imageFromThumbnail(entry, texture)), 1);
        guitest::expectImagesNear(shown(control.textureOriginal), original, 0);
    }
    EXPECT_EQ(texture->a, 0.5);
    EXPECT_EQ(texture->b, 0.25);
    EXPECT_EQ(texture->c, 0.125);
    EXPECT_EQ(texture->exponent, 1.5);
    EXPECT_TRUE(texture->exponent_set);
    // Redrawn from the cached thumbnail: no file was read again.
    EXPECT_EQ(decodes(), decoded);

    // click() toggles the box and emits its signals as a mouse click would, so the edit takes the
    // user's path through the control.
    control.smoothCheckBox->click();
    EXPECT_TRUE(texture->smooth);
    EXPECT_EQ(changed->count(), ++expected);
    EXPECT_EQ(int(reloaded.size()), 0);
}

TEST_F(TextureControl2Test, TheSameFileChosenAgainIsReloadedAnotherOneChanged)
{
    control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
    const int decoded = decodes();
    {
        // The answer has to be queued before the click, because the file dialog opens inside
        // click() and the test cannot act until it has been closed.
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(rgb));
        control.textureFileSelector->fileSelectButton->click();
    }
    ASSERT_EQ(int(reloaded.size()), 1);
    EXPECT_EQ(reloaded[0], rgb);
    EXPECT_EQ(changed->count(), 0);
    // Its thumbnails were dropped and the file read again.
    EXPECT_EQ(decodes(), decoded + 1);

    // Another form of the same path is the same file.
    guitest::writeFlatPng(rgb, 40, 20, 10, 200, 30); // new content on disk
    {
        guitest::DialogCloser closer;
        // The text differs from the bound path but names the same file. It must therefore count as
        // a reload, which needs a comparison of files and not of strings.
        closer.answerFile(QString::fromStdString(file("./bricks.png")));
        control.textureFileSelector->fileSelectButton->click();
    }
    EXPECT_EQ(int(reloaded.size()), 2);
    EXPECT_EQ(changed->count(), 0);
    expectPreviewsOf(texture);
    // The 40 x 20 image is enlarged to 300 x 150, so this is the middle of the picture. Its green
    // of 200 comes from the new content; a stale thumbnail of the old gradient could not show it.
    EXPECT_EQ(qGreen(shown(control.textureOriginal).pixel(150, 75)), 200);

    // Another file.
    const std::string other = file("other.png");
    guitest::writeFlatPng(other, 10, 10, 255, 255, 255);
    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(other));
        control.textureFileSelector->fileSelectButton->click();
    }
    // A different file goes out as a change only: the reload count stays at 2 from the two choices
    // before.
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(int(reloaded.size()), 2);
    EXPECT_EQ(texture->path, other);
    expectPreviewsOf(texture);

    // A typed path that does not exist: a change, empty previews, blank facts.
    control.textureFileSelector->filePath->setText(QString::fromStdString(file("gone.png")));
    // setText() does not emit editingFinished, so the signal is raised by hand to stand for the
    // user leaving the field or pressing Enter.
    emit control.textureFileSelector->filePath->editingFinished();
    EXPECT_EQ(changed->count(), 2);
    // The path is stored even though no such file exists. Only the previews and the facts go
    // blank; the user's entry is not refused.
    EXPECT_EQ(texture->path, file("gone.png"));
    EXPECT_TRUE(control.texturePreview->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(control.textureOriginal->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(control.widthLabel->text(), "");
    EXPECT_EQ(control.ramUsageLabel->text(), "");
}

TEST_F(TextureControl2Test, ReloadReadsTheFileAgain)
{
    control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
    // The file is overwritten after it was bound, so the cache still holds the gradient. Red 250
    // can appear only if the button drops that entry and reads the file again.
    guitest::writeFlatPng(rgb, 40, 20, 250, 20, 40);
    control.reloadImageButton->click();
    ASSERT_EQ(int(reloaded.size()), 1);
    EXPECT_EQ(reloaded[0], rgb);
    EXPECT_EQ(changed->count(), 0);
    EXPECT_EQ(qRed(shown(control.textureOriginal).pixel(10, 10)), 250);
    expectPreviewsOf(texture);

    // A path that cannot be found is still reported, and shows nothing.
    texture->path = file("missing.png");
    // The path was changed behind the control's back, so it has to be told to take the texture's
    // values again before the button is pressed.
    control.refresh();
    control.reloadImageButton->click();
    EXPECT_EQ(int(reloaded.size()), 2);
    EXPECT_TRUE(control.texturePreview->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(TextureControl2Test, FewChannelsPreviewGreyAndAlphaIsIgnored)
{
    struct Case
    {
        const char* name;
        int channels;
        // The file's first channel (and, for colour, the next two).
        int r, g, b;
        bool grey;
    };
    const Case cases[] = {{"grey.png", 1, 77, 77, 77, true},
                          {"grey-alpha.png", 2, 160, 160, 160, true},
                          {"rgba.png", 4, 200, 100, 50, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        if (c.channels == 2)
            guitest::writeGreyAlphaPng(path, 16, 8, c.r, 30);
        else
            guitest::writePng(path, 16, 8, c.channels,
                              [&](int, int, unsigned char* p)
                              {
                                  // The writer is used here for one and four channels. The further
                                  // bytes are set only for four, because a grey pixel has room for
                                  // a single byte.
                                  p[0] = static_cast<unsigned char>(c.r);
                                  if (c.channels == 4)
                                  {
                                      p[1] = static_cast<unsigned char>(c.g);
                                      p[2] = static_cast<unsigned char>(c.b);
                                      p[3] = 10; // nearly transparent: must not show
                                  }
                              });
        texture->path = path;
        control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
        EXPECT_EQ(control.numChannelsLabel->text(), QString::number(c.channels));
        const QImage original = shown(control.textureOriginal);
        ASSERT_FALSE(original.isNull());
        // The stored bytes come back through gamma 2.2 and its inverse, up to a step.
        const QRgb p = original.pixel(100, 40);
        EXPECT_NEAR(qRed(p), c.r, 1);
        EXPECT_NEAR(qGreen(p), c.g, 1);
        EXPECT_NEAR(qBlue(p), c.b, 1);
        if (c.grey)
        {
            // Each channel may be one step away from the file's byte, but for a grey file all
            // three must be off by the same amount, or the preview would have a tint.
            EXPECT_EQ(qRed(p), qGreen(p));
            EXPECT_EQ(qRed(p), qBlue(p));
        }
        expectPreviewsOf(texture);
    }
}

TEST_F(TextureControl2Test, TheFactsOfTheFileAndTheirMemory)
{
    control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
    EXPECT_EQ(control.widthLabel->text(), "40");
    EXPECT_EQ(control.heightLabel->text(), "20");
    EXPECT_EQ(control.numChannelsLabel->text(), "3");
    EXPECT_EQ(control.bitsPerChannelLabel->text(), "8");
    // 40 * 20 * 3 channels * 1 byte = 2400 bytes, and 2400 / 1024 = 2.34375, shown with three
    // decimals.
    EXPECT_EQ(control.ramUsageLabel->text(), "2.344 KB"); // 2400 bytes

    // 2^32 bytes: a count that does not fit 32 bits.
    Thumbnail big;
    // 16384 * 16384 * 4 channels * 4 bytes = 2^28 * 2^4 = 2^32 bytes, which is 4.000 GB. In 32-bit
    // arithmetic the product would wrap to 0. The struct is filled by hand, so no image of that
    // size is needed.
    big.width = 16384;
    big.height = 16384;
    big.numChannels = 4;
    big.bitsPerChannel = 32;
    control.updateTextureInfo(&big);
    EXPECT_EQ(control.widthLabel->text(), "16384");
    EXPECT_EQ(control.heightLabel->text(), "16384");
    EXPECT_EQ(control.numChannelsLabel->text(), "4");
    EXPECT_EQ(control.bitsPerChannelLabel->text(), "32");
    EXPECT_EQ(control.ramUsageLabel->text(), "4.000 GB");

    // Null is a valid argument and means that there is no image: it must clear all five labels, so
    // the facts of the previous file do not linger.
    control.updateTextureInfo(nullptr);
    for (QLabel* label : {control.widthLabel, control.heightLabel, control.numChannelsLabel,
                          control.bitsPerChannelLabel, control.ramUsageLabel})
        EXPECT_EQ(label->text(), "");
}

TEST_F(TextureControl2Test, OpenImageHandsTheFilesLocalAddressToTheDesktop)
{
    // A name outside ASCII goes through the model, the field, the preview and the address.
    const std::string name = file("caf\xc3\xa9 \xe2\x80\x94 \xc3\xbc.png");
    guitest::writeFlatPng(name, 12, 12, 40, 80, 120);
    texture->path = name;
    control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
    EXPECT_EQ(control.textureFileSelector->getFilename(), QString::fromUtf8(name.c_str()));
    EXPECT_EQ(control.widthLabel->text(), "12");
    control.openImageButton->click();
    const QList<QUrl> urls = guitest::UrlRecorder::instance().urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(QString::fromUtf8(name.c_str())));
    // Turning the address back into a path must give the original bytes, which shows that nothing
    // was lost between UTF-8, QString and the URL's encoding.
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), name);
    EXPECT_EQ(changed->count(), 0);

    // The reload of that file reports the same bytes.
    control.reloadImageButton->click();
    ASSERT_EQ(int(reloaded.size()), 1);
    EXPECT_EQ(reloaded[0], name);
}

TEST_F(TextureControl2Test, FilesThatCannotBeReadShowNothingAndSayNothing)
{
    const std::string corrupt = file("corrupt.png");
    // The length is passed because the literal contains zero bytes: without it the string would
    // end after the 8-byte PNG signature. The 16 bytes are the signature, a 4-byte length and
    // "IHDR", so the file looks like a PNG until its header turns out to be junk.
    guitest::writeBytes(corrupt, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "junk");
    const std::string unhandled = file("notes.xyz");
    guitest::writeBytes(unhandled, "not an image");
    const std::string empty = file("empty.jpg");
    guitest::writeBytes(empty, "");
    // Four ways to have no picture: a broken file, an extension nobody handles, a file of no
    // bytes, and no path at all.
    for (const std::string& path : {corrupt, unhandled, empty, std::string()})
    {
        SCOPED_TRACE(path);
        texture->path = path;
        control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
        EXPECT_TRUE(control.texturePreview->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(control.textureOriginal->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_EQ(control.widthLabel->text(), "");
        EXPECT_EQ(control.ramUsageLabel->text(), "");
        // Edits still go into the texture.
        guitest::typeInto(control.spinB, "2");
        EXPECT_EQ(texture->b, 2);
        // Puts the value back so that the next round binds 1 and typing 2 is a change again.
        // Otherwise the box would already show 2 and the check would prove nothing.
        texture->b = 1;
    }
    // No message box came up: the rig fails a test on any dialog nobody awaited.
    EXPECT_EQ(int(reloaded.size()), 0);
}

TEST_F(TextureControl2Test, WithoutACacheThereAreNoPreviews)
{
    // Removes the cache that SetUp installed before the control first needs it, so the file is
    // there and readable but no thumbnail can be had.
    ThumbnailCache::clearInstance();
    control.setTexture(texture, UIChannel::Albedo, DisplayUnit());
    EXPECT_TRUE(control.texturePreview->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(control.widthLabel->text(), "");
    guitest::typeInto(control.spinA, "1");
    EXPECT_EQ(texture->a, 1);
    control.reloadImageButton->click();
    // The reload is reported even though there is nothing to redraw, so listeners hear of it
    // independently of the previews.
    EXPECT_EQ(int(reloaded.size()), 1);
}
