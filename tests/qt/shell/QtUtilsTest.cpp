/*
 * Checks the Qt helpers for string conversion, URL and HTML escaping, error boxes, the thread
 * priority checkbox and the clearing of layouts. The string tests compare exact bytes, and the
 * random URL texts travel as hex to a Python process whose output is read back line by line. The
 * error box calls return only after the box has closed, so each of those tests first queues its
 * answers in a DialogCloser and inspects what it saw afterwards. The layout tests look at the
 * widgets twice, right after the call and after one event loop pass, because widgets are deleted
 * only in that pass.
 */
#include "qt/shell/QtUtils.h"

#include "foundation/ArgumentParser.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QErrorMessage>
#include <QFile>
#include <QHBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The loop reads unsigned chars because a byte above 0x7F in a signed char would give a negative
// index into digits. The byte 0xE9 becomes "e9".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes)
    {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// The UTF-8 form of a code point.
std::string utf8(char32_t c)
{
    std::string s;
    if (c < 0x80)
        s += static_cast<char>(c);
    else if (c < 0x800)
    {
        // For U+00E9 the upper bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        // U+5834 becomes E5 A0 B4: four bits in the lead byte, then two groups of six.
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        // U+1F3A8 becomes F0 9F 8E A8, the same bytes as in the palette path tested below.
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

ArgumentParser parse(const std::vector<std::string>& args)
{
    // The parser knows this one option, which takes one string. The program name goes in front of
    // the arguments, as in a real argv.
    ArgumentParser::Syntax syntax;
    syntax["--thread_priority"] = {ArgumentParser::ArgType_String};
    std::vector<std::string> argv = {"VestraRenderer"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ArgumentParser(argv, syntax);
}

} // namespace

TEST(QtUtilsTest, TextWithAnEmbeddedNulRoundTripsWithItsLength)
{
    // The explicit length keeps both NULs; built from the bare literal, the string would end after
    // "a".
    const std::string text("a\0b\0", 4);
    const QString q = QtUtils::toQString(text);
    ASSERT_EQ(4, q.size());
    EXPECT_EQ(QChar(0), q[1]);
    EXPECT_EQ(QChar('b'), q[2]);
    EXPECT_EQ(text, QtUtils::toStdString(q));
    const Vestra::String api = QtUtils::toAPIString(q);
    EXPECT_EQ(text, api.toStdString());
    EXPECT_EQ(q, QtUtils::apiStringToQString(api));
}

TEST(QtUtilsTest, ApiStringsKeepTheirStorageRule)
{
    struct Case
    {
        QString text;
        size_t length;
        bool inline_storage;
        uint64_t capacity;
    };
    // Up to 16 bytes of UTF-8 are expected inline with a capacity of 16. From 17 bytes on the text
    // is stored outside the object, with a capacity equal to its length.
    const Case cases[] = {
        {QString(), 0, true, 16},
        {QString(16, 'x'), 16, true, 16},
        {QString(17, 'x'), 17, false, 17},
        // 8 characters of two bytes each: the byte count decides.
        {QString(8, QChar(0xE9)), 16, true, 16},
        {QString(9, QChar(0xE9)), 18, false, 18},
    };
    for (const Case& c : cases)
    {
        const Vestra::String s = QtUtils::toAPIString(c.text);
        EXPECT_EQ(c.length, s.length()) << c.text.toStdString();
        EXPECT_EQ(c.inline_storage, s.isInline()) << c.text.toStdString();
        EXPECT_EQ(c.capacity, s.capacity()) << c.text.toStdString();
        EXPECT_EQ(c.text.toUtf8().toStdString(), s.toStdString());
    }
}

TEST(QtUtilsTest, NonAsciiPathsRoundTripByteForByte)
{
    const std::string paths[] = {"/home/zoë/Scènes/café crème.vrs",
                                 "/tmp/場景/日本語のファイル.vrs",
                                 "/tmp/\xF0\x9F\x8E\xA8 palette/∑.png", ""};
    for (const std::string& p : paths)
    {
        const QString q = QtUtils::toQString(p);
        EXPECT_EQ(p, QtUtils::toStdString(q));
        EXPECT_EQ(p, QtUtils::toAPIString(q).toStdString());
        EXPECT_EQ(q, QtUtils::apiStringToQString(Vestra::String(p)));
    }
    // The characters themselves, not their bytes taken as Latin-1.
    EXPECT_EQ(QStringLiteral("場景"), QtUtils::toQString("場景"));
}

TEST(QtUtilsTest, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        std::string bytes;
        QString text;
    };
    const QChar bad(0xFFFD);
    // The first literal is split before "b" because a hex escape takes every hex digit that
    // follows, and b is one.
    const Case cases[] = {
        {"a\xFF"
         "b",
         QString("a") + bad + "b"},
        // A lead byte whose continuation is missing at the end of the stored length.
        {"x\xC3", QString("x") + bad},
        // Qt's decoder replaces each byte of a sequence cut short by the end of the text.
        {"\xE2\x82", QString(bad) + bad},
        // An overlong form of "/".
        {"\xC0\xAF", QString(bad) + bad},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, QtUtils::toQString(c.bytes)) << hex(c.bytes);

    // Only the stored length is read: the bytes after it in the buffer do not matter.
    const char buffer[] = "abc\xC3\xA9zzz";
    // The four bytes end on the lead byte 0xC3. The matching 0xA9 comes next in the buffer, so
    // reading one byte too far would show up as a valid é instead of the replacement character.
    const Vestra::String prefix(buffer, 4);
    EXPECT_EQ(QString("abc") + bad, QtUtils::apiStringToQString(prefix));
}

TEST(QtUtilsTest, UrlEncodeAgreesWithPythonsQuote)
{
    // With a fixed seed, mt19937 gives the same numbers on every platform. The plain remainders
    // below keep that property, which the standard library's distributions do not promise.
    std::mt19937 random(20240611);
    // Code points from every UTF-8 length, control characters and NUL included; no surrogates.
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x00, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i)
    {
        std::string s;
        // Between 0 and 11 code points, so the empty text can occur too.
        const int n = static_cast<int>(random() % 12);
        for (int k = 0; k < n; ++k)
        {
            // ASCII half the time: it holds the characters that stay as they are.
            const auto& r = ranges[random() % 2 == 0 ? 0 : random() % 5];
            // Both ends of a range are included, hence the + 1: for 0x00 to 0x7F the remainder is
            // taken by 128 and runs from 0 to 127.
            s += utf8(r.first + static_cast<char32_t>(random() % (r.second - r.first + 1)));
        }
        texts.push_back(s);
    }
    const QString input_path = guitest::programFolder() + "/url_texts.txt";
    {
        // The inner block closes the file, and so flushes it, before Python opens it.
        QFile f(input_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Hex keeps one text per line even when the text itself contains a newline or a NUL.
        for (const std::string& s : texts)
            f.write(QByteArray::fromStdString(hex(s) + "\n"));
    }
    // With safe='' Python also encodes the slash, which quote() would otherwise leave alone.
    // Quoted text holds no raw newline, so each input line gives exactly one output line, an empty
    // one for an empty text.
    const guitest::ProgramResult r =
        guitest::runProgram(VESTRA_PYTHON, {"-c",
                                            "import sys, urllib.parse\n"
                                            "for line in open(sys.argv[1]):\n"
                                            "    s = bytes.fromhex(line.strip()).decode('utf-8')\n"
                                            "    print(urllib.parse.quote(s, safe=''))\n",
                                            input_path});
    ASSERT_EQ(0, r.exit_status) << r.describe();
    std::istringstream expected(r.out.toStdString());
    std::string line;
    for (const std::string& s : texts)
    {
        // Stops at the first missing line, since every comparison after it would use a stale
        // value.
        ASSERT_TRUE(std::getline(expected, line));
        EXPECT_EQ(line, QtUtils::urlEncode(s)) << hex(s);
    }
}

TEST(QtUtilsTest, UrlEncodeKeepsOnlyTheUnreservedCharacters)
{
    EXPECT_EQ("a%20b%2Fc", QtUtils::urlEncode("a b/c"));
    EXPECT_EQ("AZaz09-._~", QtUtils::urlEncode("AZaz09-._~"));
    // The length 8 counts two bytes for é, five ASCII characters and the NUL, which must come out
    // as %00.
    EXPECT_EQ("%C3%A9%26%3D%3F%23%25%00", QtUtils::urlEncode(std::string("é&=?#%\0", 8)));
    EXPECT_EQ("", QtUtils::urlEncode(""));
}

TEST(QtUtilsTest, EscapeHtmlWritesTheFourEntities)
{
    // The single quote and é pass through unchanged. The ampersands of the new entities must not
    // be escaped again: "<" gives "&lt;" and not "&amp;lt;".
    EXPECT_EQ("&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot; 'z' é",
              QtUtils::escapeHTML("<b>x</b> & \"y\" 'z' é"));
    EXPECT_EQ("", QtUtils::escapeHTML(""));
}

TEST(QtUtilsTest, TheErrorBoxShowsMarkupLiterallyInANewDialogEachTime)
{
    std::vector<QString> texts;
    guitest::DialogCloser closer;
    // The first box's "show this message again" is switched off before it closes: the second
    // call still shows the same message, because it gets a dialog of its own.
    closer
        .answerWith(
            [&](QWidget* w)
            {
                // Reads what the box displays. The text must be taken before accept(), because the
                // box no longer exists when the call returns.
                texts.push_back(w->findChild<QTextEdit*>()->toPlainText());
                w->findChild<QCheckBox*>()->setChecked(false);
                static_cast<QErrorMessage*>(w)->accept();
            })
        .answer(QMessageBox::AcceptRole);
    // One call takes a std::string and the other a QString; both must put "Error: " in front and
    // show the same text.
    QtUtils::showErrorMessage("<b>x</b> & y", nullptr);
    QtUtils::showQErrorMessage(QStringLiteral("<b>x</b> & y"), nullptr);

    ASSERT_EQ(2u, closer.seen().size());
    for (const guitest::SeenDialog& d : closer.seen())
    {
        EXPECT_EQ("QErrorMessage", d.kind.toStdString());
        EXPECT_EQ("Error", d.title.toStdString());
        EXPECT_EQ("Error: <b>x</b> & y", d.text.toStdString());
    }
    // Only the first answer stores a text, so one entry means that its callback ran exactly once.
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("Error: <b>x</b> & y", texts[0].toStdString());
    // Each box is gone once its call returns.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(nullptr, qobject_cast<QErrorMessage*>(w));
}

TEST(QtUtilsTest, TheErrorBoxBelongsToItsParentWhileOpen)
{
    QWidget parent;
    // Filled in while the box is open, as the box cannot be asked for its parent afterwards.
    QWidget* seen_parent = nullptr;
    guitest::DialogCloser closer;
    closer.answerWith(
        [&](QWidget* w)
        {
            seen_parent = w->parentWidget();
            static_cast<QDialog*>(w)->accept();
        });
    QtUtils::showErrorMessage("disk full", &parent);
    EXPECT_EQ(&parent, seen_parent);
    // A box left behind would live as long as the parent, and each further error would add
    // another.
    EXPECT_TRUE(parent.findChildren<QErrorMessage*>().isEmpty());
    ASSERT_EQ(1u, closer.seen().size());
    EXPECT_EQ("Error: disk full", closer.seen()[0].text.toStdString());
}

TEST(QtUtilsTest, ThreadPriorityOptionSetsTheButton)
{
    struct Case
    {
        std::vector<std::string> args;
        bool checked_before;
        bool checked_after;
    };
    // An absent option or "belownormal" checks the box and "normal" unchecks it. Other values
    // leave it as it was, which takes two "high" cases to show, one for each starting state.
    // "Normal" counts as such a value because case matters.
    const Case cases[] = {
        {{}, false, true},
        {{"--thread_priority", "normal"}, true, false},
        {{"--thread_priority", "belownormal"}, false, true},
        {{"--thread_priority", "high"}, true, true},
        {{"--thread_priority", "high"}, false, false},
        {{"--thread_priority", "Normal"}, true, true},
    };
    for (const Case& c : cases)
    {
        QCheckBox box;
        box.setChecked(c.checked_before);
        QtUtils::applyThreadPriorityOption(parse(c.args), &box);
        EXPECT_EQ(c.checked_after, box.isChecked())
            << (c.args.empty() ? std::string("(absent)") : c.args[1]);
        // Without a button only the priority is applied.
        QtUtils::applyThreadPriorityOption(parse(c.args), nullptr);
    }
}

TEST(QtUtilsTest, ClearLayoutHidesWidgetsOrDeletesThemAfterOneEventLoopPass)
{
    // The first round expects the widgets to be hidden but kept, the second expects them to be
    // deleted.
    for (bool delete_widgets : {false, true})
    {
        QWidget parent;
        auto* layout = new QVBoxLayout(&parent);
        // A QPointer turns null when its object dies, so the checks below never touch a deleted
        // label.
        std::vector<QPointer<QLabel>> labels;
        std::vector<std::unique_ptr<QSignalSpy>> destroyed;
        for (int i = 0; i < 3; ++i)
        {
            // The label starts without a parent; adding it to the installed layout makes it a
            // child of the parent widget.
            auto* label = new QLabel(QString::number(i));
            layout->addWidget(label);
            labels.emplace_back(label);
            destroyed.emplace_back(new QSignalSpy(label, &QObject::destroyed));
        }
        // A nested layout goes as an item; its widget is not visited.
        auto* nested = new QHBoxLayout;
        QPointer<QLabel> nested_label = new QLabel("nested", &parent);
        nested->addWidget(nested_label);
        layout->addLayout(nested);
        QSignalSpy nested_destroyed(nested, &QObject::destroyed);
        // Showing the parent shows its children as well, so a label found hidden later was hidden
        // by clearLayout.
        parent.show();

        QtUtils::clearLayout(layout, delete_widgets);
        EXPECT_EQ(0, layout->count());
        // The nested layout is already destroyed when the call returns, whereas the labels are
        // still alive and still children of the parent in both rounds.
        EXPECT_EQ(1, nested_destroyed.count());
        for (size_t i = 0; i < 3; ++i)
        {
            ASSERT_FALSE(labels[i].isNull());
            EXPECT_EQ(0, destroyed[i]->count());
            EXPECT_EQ(&parent, labels[i]->parentWidget());
        }
        guitest::runEventLoopOnce();
        for (size_t i = 0; i < 3; ++i)
        {
            // Deletion happens in the event loop pass, so code that runs right after clearLayout
            // may still hold pointers to the widgets.
            EXPECT_EQ(delete_widgets ? 1 : 0, destroyed[i]->count()) << delete_widgets;
            if (!delete_widgets)
            {
                ASSERT_FALSE(labels[i].isNull());
                EXPECT_TRUE(labels[i]->isHidden());
            }
        }
        // The nested label survives both rounds and stays visible, so a caller with nested layouts
        // must deal with their widgets itself.
        ASSERT_FALSE(nested_label.isNull());
        EXPECT_FALSE(nested_label->isHidden());
    }
}

TEST(QtUtilsTest, ClearLayoutOfAFormLeavesNoEmptyRows)
{
    QWidget parent;
    auto* form = new QFormLayout(&parent);
    // Filled and cleared again and again, as a page refreshes its rows: the form does not grow.
    for (int refill = 0; refill < 3; ++refill)
    {
        for (int i = 0; i < 4; ++i)
            form->addRow(QString("row %1:").arg(i), new QLabel(QString::number(i)));
        // Rows left over from the previous round would make this 8 on the second fill.
        EXPECT_EQ(4, form->rowCount());
        QtUtils::clearLayout(form, true);
        // rowCount() counts rows and count() counts items. A form can keep a row that has no
        // items, so a zero from count() alone would not prove that the rows are gone.
        EXPECT_EQ(0, form->rowCount());
        EXPECT_EQ(0, form->count());
        // Lets the labels of this round be deleted before the next fill.
        guitest::runEventLoopOnce();
    }
}

TEST(QtUtilsTest, ClearLayoutLeavesNullAndEmptyLayoutsAlone)
{
    QtUtils::clearLayout(nullptr, true);
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    QtUtils::clearLayout(layout, true);
    // Clearing takes out the contents only; the layout itself stays installed on its widget.
    EXPECT_EQ(layout, parent.layout());
    EXPECT_EQ(0, layout->count());
}

TEST(QtUtilsTest, DeleteLayoutDeletesTheLayoutAndItsWidgets)
{
    // A widget without a layout must come through the call unchanged, with no layout and no
    // children added.
    QWidget bare;
    QtUtils::deleteLayout(&bare);
    EXPECT_EQ(nullptr, bare.layout());
    EXPECT_TRUE(bare.children().isEmpty());

    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    QSignalSpy layout_destroyed(layout, &QObject::destroyed);
    QPointer<QLabel> label = new QLabel("x");
    layout->addWidget(label);
    QtUtils::deleteLayout(&parent);
    // The layout is destroyed within the call, while its label goes in the event loop pass below.
    EXPECT_EQ(1, layout_destroyed.count());
    // Qt does not install a layout on a widget that still has one, so the old one must be gone at
    // this point.
    EXPECT_EQ(nullptr, parent.layout());
    guitest::runEventLoopOnce();
    EXPECT_TRUE(label.isNull());
    // Ready for a new layout.
    new QHBoxLayout(&parent);
    EXPECT_NE(nullptr, parent.layout());
}

TEST(QtUtilsTest, ImageFileFilterIsTheDialogsFilterText)
{
    const QString filter = QtUtils::imageFileFilter();
    // The tabs and spaces before some entries belong to the text, and the length helps to catch a
    // change in them that is easy to miss by eye.
    EXPECT_EQ(270, filter.size());
    EXPECT_EQ("Images (*.png *.jpg *.jpeg *.gif *.tif *.tiff *.exr *.hdr)"
              ";;\t\t\t\t   Portable Network Graphics (*.png)"
              ";;Jpeg (*.jpg *.jpeg)"
              ";;Truevision Targa (*.tga)"
              ";;\t\t\t\t   Graphics Interchange Format (*.gif)"
              ";;Tagged Image File Format (*.tiff *.tif)"
              ";;\t\t\t\t   OpenEXR (*.exr)"
              ";;RGBE (*.hdr)",
              filter.toStdString());
    // QFileDialog separates its filters with ";;", so seven separators give eight choices.
    EXPECT_EQ(8, filter.split(";;").size());
}
