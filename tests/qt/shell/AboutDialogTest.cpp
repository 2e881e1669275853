// The about dialog: its form, the logo by theme, the version heading, and the support link whose
// mail body is the scene metadata text, which is exact and reaches the mail program intact.

#include "qt/shell/AboutDialog.h"

#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ProductIdentity.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/SceneMetadataText.h"
#include "qt/shell/Theme.h"
#include "tests/qt/support/UrlRecorder.h"
#include "tests/qt/support/Wait.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace
{

// The strings are taken as they are, with no escaping, so the tests can put markup, line breaks
// and quotes into the fields. The node goes straight into a SceneNodeRef and is not deleted here.
Vestra::SceneNodeRef metadata(const std::string& exporter, const std::string& platform,
                              const std::string& author, const std::string& description,
                              const std::string& created)
{
    auto* meta = new Vestra::SceneNodeMetaData();
    meta->exporter = Vestra::String(exporter);
    meta->platform = Vestra::String(platform);
    meta->author = Vestra::String(author);
    meta->description = Vestra::String(description);
    meta->created_date = Vestra::String(created);
    return Vestra::SceneNodeRef(meta);
}

// The mail link of the document: the address and its body, percent-decoded.
struct MailLink
{
    QString address;
    QString subject;
    std::string body;
};

// Takes the first mailto link from the raw HTML. The match ends at the next double quote, so a
// quote left unencoded in the metadata would cut the body short and fail the comparison with the
// full text.
MailLink mailLinkOf(const std::string& html)
{
    const QRegularExpression link("href=\"(mailto:[^\"]*)\"");
    const QRegularExpressionMatch m = link.match(QtUtils::toQString(html));
    EXPECT_TRUE(m.hasMatch());
    const QString href = m.captured(1);
    const int query = href.indexOf('?');
    MailLink result;
    // The prefix "mailto:" is 7 characters long. In "mailto:x?subject=S" the question mark is at
    // 8, so one character, "x", is taken from position 7.
    result.address = href.mid(7, query - 7);
    // The split comes before the decoding: an ampersand of the metadata has to be percent-encoded
    // to stay within the body, while a bare one starts a new part. Within a part only the first
    // equals sign separates, so later ones stay in the value.
    for (const QString& part : href.mid(query + 1).split('&'))
    {
        const QString value = QUrl::fromPercentEncoding(part.mid(part.indexOf('=') + 1).toLatin1());
        if (part.startsWith("subject="))
            result.subject = value;
        else if (part.startsWith("body="))
            result.body = QtUtils::toStdString(value);
    }
    return result;
}

// Counts what the HTML parser really turned into images, by walking the fragments of each block.
// Markup that was escaped is plain text here and adds nothing.
int imagesIn(const QTextDocument& document)
{
    int images = 0;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                ++images;
    return images;
}

// The current theme, given back at the end of each test.
class AboutDialogTest : public ::testing::Test
{
protected:
    // Both values are read when the fixture is built, before the test body can change the theme,
    // and googletest builds a new fixture for each test. TearDown also runs after a failed
    // assertion in the body.
    void TearDown() override { Theme::setCurrentTheme(name, dir); }
    std::string name = Theme::getCurrentThemeName();
    std::string dir = Theme::getCurrentThemeDir();
};

TEST_F(AboutDialogTest, SceneMetadataTextIsExact)
{
    const std::string version = getVersionDescription();
    EXPECT_EQ(sceneMetadataText(Vestra::SceneNodeRef()),
              "Vestra version: " + version + " No scene metadata.");
    // The ampersand and the line break come back untouched: this text is plain, and any encoding
    // for the link is a separate step.
    EXPECT_EQ(sceneMetadataText(metadata("Exp & co", "Deb ian", "A. N. Author", "two\nlines", "2026-12-20")),
              "Vestra version: " + version +
                  " Scene metadata: \t\t\tExporter: Exp & co | Platform: Deb ian | Author: A. N. "
                  "Author | Description: two\nlines | Date created: 2026-12-20");
    // A node that is no metadata node counts as none.
    const Vestra::SceneNodeRef other(new Vestra::SceneNodeRenderSettings());
    EXPECT_EQ(sceneMetadataText(other), "Vestra version: " + version + " No scene metadata.");
}

TEST_F(AboutDialogTest, TheFormIsAsDesigned)
{
    AboutDialog d{Vestra::SceneNodeRef()};
    EXPECT_EQ(d.objectName(), "Dialog");
    EXPECT_EQ(d.metaObject()->className(), std::string("AboutDialog"));
    EXPECT_EQ(d.windowTitle(), "About Vestra Renderer");
    EXPECT_EQ(d.size(), QSize(565, 464));
    EXPECT_EQ(d.parent(), nullptr);
    EXPECT_EQ(d.textBrowser->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_TRUE(d.textBrowser->openExternalLinks());
    EXPECT_EQ(d.pushButton->text(), "Ok");
    EXPECT_EQ(d.pushButton->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(d.verticalLayout->contentsMargins().bottom(), 6);
    // The one image is the logo.
    EXPECT_EQ(imagesIn(*d.textBrowser->document()), 1);
}

// Theme names are compared with regard to case: only "dark" gets its own logo, while "Dark" gets
// the same one as "default".
TEST_F(AboutDialogTest, TheLogoSuitsTheTheme)
{
    const struct
    {
        const char* theme;
        const char* logo;
    } rows[] = {{"dark", "resources/vestra.png"},
                {"Dark", "resources/Vestra_500_light_background.png"},
                {"default", "resources/Vestra_500_light_background.png"}};
    for (const auto& row : rows)
    {
        Theme::setCurrentTheme(row.theme, "");
        const std::string html = AboutDialog::aboutHtml(Vestra::SceneNodeRef());
        EXPECT_NE(html.find(std::string("<img src=\"") + row.logo + "\"/>"), std::string::npos) << row.theme;
        // Looks for a second image from one character past the first. With no image at all, npos +
        // 1 wraps to 0 and the search again finds nothing, but then the check above has already
        // failed.
        EXPECT_EQ(html.find("<img", html.find("<img") + 1), std::string::npos) << row.theme;
    }
}

TEST_F(AboutDialogTest, TheHeadingAndTheMailBodyCarryTheTexts)
{
    // Each field tries a different way to break the link: an ampersand that could split the query,
    // a tag, a carriage return with a line feed, and a quote with a bracket that would close the
    // attribute and start an image.
    const Vestra::SceneNodeRef meta =
        metadata("Exp & co", "P l", "<b>me</b>", "line one\r\nline two", "\"><img src=x>");
    const std::string html = AboutDialog::aboutHtml(meta);
    EXPECT_NE(html.find("<h2>" + QtUtils::escapeHTML(getVersionDescription()) + "</h2>"), std::string::npos);
    const MailLink mail = mailLinkOf(html);
    EXPECT_EQ(mail.address, "support@example.com");
    EXPECT_EQ(mail.subject, "Support or feedback");
    // Decoding the link gives back the whole text, line ending included.
    EXPECT_EQ(mail.body, sceneMetadataText(meta));
    EXPECT_EQ(mailLinkOf(AboutDialog::aboutHtml(Vestra::SceneNodeRef())).body,
              "Vestra version: " + getVersionDescription() + " No scene metadata.");

    // Markup in the metadata adds no element to the dialog.
    AboutDialog d(meta);
    EXPECT_EQ(imagesIn(*d.textBrowser->document()), 1);
    // Plain text leaves out link targets, so this counts only the address as the reader sees it.
    EXPECT_EQ(d.textBrowser->toPlainText().count("support@example.com"), 1);
}

TEST_F(AboutDialogTest, TheSupportLinkGoesToTheMailHandlerAndOkAccepts)
{
    // URL handlers belong to the whole process. The destructor takes this one away even when an
    // ASSERT leaves the test early, so later tests do not send their mail links to the recorder.
    struct HandlerBack
    {
        ~HandlerBack() { QDesktopServices::unsetUrlHandler("mailto"); }
    } back;
    guitest::UrlRecorder& recorder = guitest::UrlRecorder::instance();
    // The recorder is shared by the whole program and may hold URLs from before.
    recorder.clear();
    QDesktopServices::setUrlHandler("mailto", &recorder, "openUrl");

    AboutDialog d{Vestra::SceneNodeRef()};
    d.show();
    // The click below needs the position of laid-out text in a window that is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d, guitest::minimum_wait_ms));
    // The middle of the link's text.
    QTextDocument* doc = d.textBrowser->document();
    int link_position = -1;
    for (QTextBlock b = doc->begin(); b.isValid() && link_position < 0; b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref().startsWith("mailto:"))
            {
                // A link at position 40 with a length of 20 gives 50, well away from both ends,
                // where a click could miss it.
                link_position = it.fragment().position() + it.fragment().length() / 2;
                break;
            }
    ASSERT_GE(link_position, 0);
    QTextCursor cursor(doc);
    cursor.setPosition(link_position);
    // Lines do not wrap, so the link may lie outside the visible part. Scrolling has to come
    // before cursorRect, which answers in viewport coordinates and would otherwise give a point
    // that is out of view or out of date.
    d.textBrowser->setTextCursor(cursor);
    d.textBrowser->ensureCursorVisible();
    const QPoint at = d.textBrowser->cursorRect(cursor).center();
    // The viewport receives a text browser's mouse events, and the point is in its coordinates.
    QTest::mouseClick(d.textBrowser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    guitest::waitUntil([&] { return !recorder.urls().isEmpty(); }, 15000, "the mail link to open");
    ASSERT_EQ(recorder.urls().size(), 1);
    EXPECT_EQ(recorder.urls()[0].scheme(), "mailto");
    EXPECT_EQ(recorder.urls()[0].path(), "support@example.com");

    // The dialog was shown rather than run with exec, so its result and its visibility are what
    // tell that Ok accepted it.
    d.pushButton->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
}

} // namespace
