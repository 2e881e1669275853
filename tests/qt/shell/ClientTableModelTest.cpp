// The table of a master's connected slaves: rows by address in connection order, refreshed in
// place, the rate column's text for every rate a peer's message can carry, the headers, and a
// slave's own description shown whatever bytes it holds, each change checked by Qt's model
// tester.

#include "host/HostMessages.h"
#include "qt/shell/ClientTableModel.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{

// The messages take a destroy function as their first argument. Those made here are held by
// unique_ptr, whose default deleter deletes them directly.
void destroyMessage(Vestra::InterfaceBase* object)
{
    delete object;
}

struct Messages
{
    static std::unique_ptr<Vestra::ClientConnectedMessage> connected(const std::string& address,
                                                                     const std::string& description,
                                                                     float rate)
    {
        return std::make_unique<Vestra::ClientConnectedMessage>(
            &destroyMessage, Vestra::String(address), Vestra::String(description), rate);
    }
    static std::unique_ptr<Vestra::ClientDisconnectedMessage> disconnected(const std::string& address)
    {
        return std::make_unique<Vestra::ClientDisconnectedMessage>(&destroyMessage,
                                                                   Vestra::String(address));
    }
};

// Indexes the model would not make itself.
class OpenModel : public ClientTableModel
{
public:
    // index() gives an invalid index for a cell outside the table, so data() would never see the
    // bad row or column. createIndex is protected and checks nothing, which lets a test reach the
    // bounds check in data() itself.
    QModelIndex at(int row, int column) const { return createIndex(row, column); }
};

// The order of the members matters: the recorder is built first, so it hears what Qt reports while
// the model and its tester are set up, and it is destroyed last.
class ClientTableModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // In this mode the tester reports a broken model rule as a Qt warning instead of ending
        // the program. The recorder collects it and TearDown turns it into a failure.
        tester = std::make_unique<QAbstractItemModelTester>(
            &model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    void TearDown() override
    {
        // The tester goes first, so nothing is added to the warnings while they are checked.
        tester.reset();
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    }

    QString cell(int row, int column) const
    {
        return model.data(model.index(row, column)).toString();
    }
    void connect(const std::string& address, const std::string& description, float rate)
    {
        // The message lives only until the end of this statement, so what the model shows later
        // cannot depend on the message object.
        model.addClient(*Messages::connected(address, description, rate));
    }

    guitest::QtMessageRecorder messages;
    OpenModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

TEST_F(ClientTableModelTest, ASlaveIsOneRowRefreshedInPlaceUntilItGoes)
{
    // Counts full resets, which tell a view to read everything again.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    connect("[::ffff:127.0.0.1]:40000", "box one", 0.0f);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(cell(0, 0), "[::ffff:127.0.0.1]:40000 - box one");
    EXPECT_EQ(cell(0, 1), "Unknown");

    // The same address again replaces the row's text and rate. Thousands are cut, not rounded:
    // 2500.7 reads "2k", where rounding would give 3.
    connect("[::ffff:127.0.0.1]:40000", "box one, 4 threads", 2500.7f);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(0, 0), "[::ffff:127.0.0.1]:40000 - box one, 4 threads");
    EXPECT_EQ(cell(0, 1), "2k");

    connect("[::ffff:127.0.0.1]:40001", "box two", 0.0f);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(cell(1, 0), "[::ffff:127.0.0.1]:40001 - box two");

    // Not listed: the rows stay, and the view is told to read them again.
    const int before = resets.count();
    // This address is the beginning of both listed ones, so a match by prefix would remove a row.
    model.removeClient(*Messages::disconnected("[::ffff:127.0.0.1]:4000"));
    EXPECT_EQ(resets.count(), before + 1);
    ASSERT_EQ(model.rowCount(), 2);

    // The second slave moves up to row 0.
    model.removeClient(*Messages::disconnected("[::ffff:127.0.0.1]:40000"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(0, 0), "[::ffff:127.0.0.1]:40001 - box two");

    connect("[::ffff:127.0.0.1]:40002", "box three", 1.0f);
    // Two rows are present here, so clear() has more than one to drop.
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}

TEST_F(ClientTableModelTest, TheRateColumnReadsEveryRateAPeerCanSend)
{
    // Zero of either sign, negative rates, NaN and both infinities read as unknown. Others are cut
    // to whole thousands, so 999 gives "0k", and the count is held at 2147483647. The last two
    // rows lie on either side of that limit: 2^40 / 1000 is 1099511627, which fits, and 2^41 /
    // 1000 is 2199023255, which does not.
    const struct
    {
        float rate;
        const char* text;
    } cases[] = {
        {0.0f, "Unknown"},
        {-0.0f, "Unknown"},
        {2500.7f, "2k"},
        {999.0f, "0k"},
        {1000.0f, "1k"},
        {123456789.0f, "123456k"},
        {std::numeric_limits<float>::quiet_NaN(), "Unknown"},
        {-1.0f, "Unknown"},
        {-std::numeric_limits<float>::infinity(), "Unknown"},
        {std::numeric_limits<float>::infinity(), "Unknown"},
        // Above 2^31 - 1 thousands the count stops there.
        {1e30f, "2147483647k"},
        {std::numeric_limits<float>::max(), "2147483647k"},
        {1099511627776.0f, "1099511627k"}, // 2^40
        {2199023255552.0f, "2147483647k"}, // 2^41
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        // The address stays the same, so each case refreshes the one row instead of adding
        // another.
        connect("a:1", "slave", c.rate);
        ASSERT_EQ(model.rowCount(), 1);
        EXPECT_EQ(cell(0, 1), c.text);
    }
}

TEST_F(ClientTableModelTest, HeadersAndCellsOutsideTheTableAreInvalid)
{
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Description");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "samples/sec");
    // Only the horizontal header in the display role has text, and only for columns 0 and 1.
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.headerData(2, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(-1, Qt::Horizontal).isValid());

    connect("a:1", "slave", 5000.0f);
    EXPECT_EQ(cell(0, 1), "5k");
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::EditRole).isValid());
    // With one row and two columns, column 2, row 5 and row -1 are all outside the table.
    EXPECT_FALSE(model.data(model.at(0, 2)).isValid());
    EXPECT_FALSE(model.data(model.at(5, 0)).isValid());
    EXPECT_FALSE(model.data(model.at(-1, 0)).isValid());
}

// A slave's description is its own text: long, not UTF-8 or with line breaks, it shows as one
// line of characters, with replacement characters for what cannot be shown.
TEST_F(ClientTableModelTest, APeersDescriptionShowsOnOneLineWhateverItHolds)
{
    const QString replacement(QChar::ReplacementCharacter);
    // Each control character gives one replacement character: the line feed, return, tab and
    // escape in one case make four. Bytes that are not UTF-8 are replaced as well, while markup
    // stays as typed and 5000 characters are not shortened. The string with a zero byte gives its
    // length, 3 + 1 + 6 = 10, since it would otherwise end at that byte.
    const struct
    {
        std::string description;
        QString shown;
    } cases[] = {
        {std::string(5000, 'x'), QString(5000, 'x')},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
        {"bad \xff\xfe end", "bad " + replacement + replacement + " end"},
        // A sequence cut short: as many replacement characters as Qt's decoder gives.
        {"cut \xe2\x82", QString::fromUtf8("cut \xe2\x82")},
        {"two\nlines\r\tand\x1b[31m", "two" + replacement + "lines" + replacement + replacement +
                                          "and" + replacement + "[31m"},
        {std::string("nul\0inside", 10), "nul" + replacement + "inside"},
        {"<b>bold</b> &amp;", "<b>bold</b> &amp;"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shown.left(40).toStdString());
        connect("a:1", c.description, 0.0f);
        // The separator is part of the cell, so an exact comparison also shows that the
        // description changes nothing before it.
        EXPECT_EQ(cell(0, 0), "a:1 - " + c.shown);
        EXPECT_FALSE(cell(0, 0).contains('\n'));
    }
}
