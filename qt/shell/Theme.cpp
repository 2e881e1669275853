/*
 * Turns a theme folder into a style sheet and keeps the process-wide theme state. chooseThemeName
 * settles the name, setCurrentTheme records it, and loadTheme reads the constants, stores the two
 * background colours and returns the sheet with the constants filled in. The getters and
 * darkPalette read the stored state, so they show a theme's colours only after its loadTheme.
 * Nothing here locks.
 */
#include "qt/shell/Theme.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/TextScanner.h"

#include <cstdint>

namespace Theme
{

namespace
{

// Each colour is held beside its text form, and the setters change both together, so the string
// getters need no formatting. The starting values keep the same pairing.
struct ThemeState
{
    std::string name = "default";
    std::string dir;
    QColor background{50, 50, 50};
    QString background_text = QStringLiteral("rgb(50, 50, 50)");
    QColor background2{38, 38, 38};
    QString background2_text = QStringLiteral("rgb(38, 38, 38)");
};

ThemeState& state()
{
    // Built on the first call, so it is ready even for a caller that runs during static
    // initialisation.
    static ThemeState s;
    return s;
}

QString colourText(const QColor& c)
{
    // Alpha is left out: QColor(38, 38, 38) gives "rgb(38, 38, 38)", which parseColour reads back.
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

bool isIdentifierStart(char c)
{
    // Plain ASCII ranges, so the result does not depend on the locale and bytes above 127 never
    // belong to an identifier.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentifierChar(char c)
{
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

void skipWhitespace(TextScanner& s)
{
    while (s.position < s.size)
    {
        const char c = s.text[s.position];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++s.position;
    }
}

bool next(const TextScanner& s, char c)
{
    // Looks without moving the position; the bounds test comes first, so the end of the text
    // counts as no match.
    return s.position < s.size && s.text[s.position] == c;
}

int32_t parseComponent(TextScanner& s)
{
    int32_t value;
    if (!s.parseInt(value))
        throw Vestra::Exception("Failed to parse integer");
    return value;
}

// File errors are rethrown as Vestra::Exception, so that a caller of loadTheme has one type to
// catch.
std::string readFile(const std::string& path, bool text_mode)
{
    try
    {
        if (text_mode)
            return FileUtils::readEntireFileTextModeToString(path);
        std::string data;
        FileUtils::readEntireFile(path, data);
        return data;
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}

// The key includes its dollar signs, as parseConstants stores it.
QColor colourConstant(const std::map<std::string, std::string>& constants, const std::string& key)
{
    const auto it = constants.find(key);
    if (it == constants.end())
        throw Vestra::Exception("Expected constant " + key + " to be defined.");
    return parseColour(it->second);
}

} // namespace

bool isValidThemeName(const std::string& name)
{
    // The length 2 is given because the literal would otherwise end at its NUL byte and only "/"
    // would be looked for.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string chooseThemeName(const std::string& resources_dir, const std::string& stored_name)
{
    // Stricter than the loader: a stored name names one of the installed folders, never a way
    // out of them on any platform.
    if (isValidThemeName(stored_name) && stored_name.find("..") == std::string::npos &&
        stored_name.find('\\') == std::string::npos &&
        FileUtils::isDirectory(resources_dir + "/config/themes/" + stored_name))
        return stored_name;
    // Returned without looking for its folder; if that is missing, loadTheme throws.
    return "default";
}

QPalette darkPalette(const QPalette& start)
{
    QPalette palette = start;
    const QColor base = getBackgroundColour2();
    // The groups are active, disabled and inactive; one left out would keep the start palette's
    // colours in that state.
    for (int g = 0; g < QPalette::NColorGroups; ++g)
    {
        const QPalette::ColorGroup group = QPalette::ColorGroup(g);
        palette.setBrush(group, QPalette::Light, QBrush(QColor(10, 10, 10)));
        palette.setBrush(group, QPalette::Dark, QBrush(QColor(38, 38, 38)));
        palette.setBrush(group, QPalette::ButtonText, QBrush(QColor(100, 100, 100)));
        palette.setBrush(group, QPalette::Shadow, QBrush(QColor(38, 38, 38)));
        palette.setBrush(group, QPalette::Base, QBrush(base));
    }
    return palette;
}

std::string loadTheme(const std::string& resources_dir, const std::string& theme_name)
{
    if (!isValidThemeName(theme_name))
        throw Vestra::Exception("Invalid theme name '" + theme_name + "'.");
    const std::string dir = resources_dir + "/config/themes/" + theme_name;

    const std::map<std::string, std::string> constants =
        parseConstants(readFile(dir + "/constants.txt", true));
    setBackgroundColour(colourConstant(constants, "$backgroundColour$"));
    setBackgroundColour2(colourConstant(constants, "$backgroundColour2$"));

    std::string sheet = readFile(dir + "/theme.css", false);
    const std::string mac_sheet_path = dir + "/theme_mac.css";
    // Joined before the substitution, so the constants work in both sheets; coming later, the
    // second sheet's rules win over equally specific ones of the first.
    if (FileUtils::fileExists(mac_sheet_path))
        sheet += readFile(mac_sheet_path, true);
    return substituteConstants(sheet, constants);
}

void setCurrentTheme(const std::string& theme_name, const std::string& theme_dir)
{
    state().name = theme_name;
    state().dir = theme_dir;
}

std::string getCurrentThemeName()
{
    return state().name;
}

std::string getCurrentThemeDir()
{
    return state().dir;
}

QString getBackgroundColourString()
{
    return state().background_text;
}

QColor getBackgroundColour2()
{
    return state().background2;
}

QString getBackgroundColour2String()
{
    return state().background2_text;
}

QString getBorderColourString()
{
    return QStringLiteral("rgb(80, 80, 80)");
}

void setBackgroundColour(const QColor& colour)
{
    state().background = colour;
    state().background_text = colourText(colour);
}

void setBackgroundColour2(const QColor& colour)
{
    state().background2 = colour;
    state().background2_text = colourText(colour);
}

QColor parseColour(const std::string& text)
{
    TextScanner s(text.data(), static_cast<uint32_t>(text.size()));
    if (!s.parseCString("rgb"))
        throw Vestra::Exception("Expected 'rgb'");
    skipWhitespace(s);
    if (!s.parseCString("("))
        throw Vestra::Exception("Expected '('");
    int32_t rgb[3];
    for (int i = 0; i < 3; ++i)
    {
        skipWhitespace(s);
        rgb[i] = parseComponent(s);
        skipWhitespace(s);
        // Only the first two numbers need a comma: "rgb( 1 ,2, 3 )" gives 1, 2 and 3, and the
        // whitespace after the 3 is already skipped when ")" is checked.
        if (i < 2 && !s.parseCString(","))
            throw Vestra::Exception("Expected ','");
    }
    if (!next(s, ')'))
        throw Vestra::Exception("Expected ')'");
    return QColor(rgb[0], rgb[1], rgb[2], 255);
}

// One pass with a single index, and every round moves it forward. "  edge = rgb(1, 2, 3)" gives
// the key "$edge$" with the value "rgb(1, 2, 3)".
std::map<std::string, std::string> parseConstants(const std::string& text)
{
    std::map<std::string, std::string> constants;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n)
    {
        // Line ends are not skipped here: a blank line has to reach the branch below, which
        // consumes it.
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i == n)
            break;
        if (!isIdentifierStart(text[i]))
        {
            // Not a definition: skip to the end of the line, which is LF, CR or CR LF.
            while (i < n && text[i] != '\n' && text[i] != '\r')
                ++i;
            // For CR LF this steps over the CR and the next test over the LF, so the pair counts
            // as one line end.
            if (i < n && text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            if (i < n)
                ++i;
            continue;
        }
        const size_t identifier_start = i;
        while (i < n && isIdentifierChar(text[i]))
            ++i;
        const std::string identifier = text.substr(identifier_start, i - identifier_start);
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        // An identifier stops at the first other character, so "my-edge = 1" fails here at the
        // "-", and the whole text is given up.
        if (i == n || text[i] != '=')
            throw Vestra::Exception("Expected '=");
        ++i;
        const size_t value_start = i;
        // Only the line feed ends a value, so it may hold "=" itself: "a = b=c" gives "b=c".
        while (i < n && text[i] != '\n')
            ++i;
        constants["$" + identifier + "$"] =
            StringUtils::stripHeadAndTailWhitespace(text.substr(value_start, i - value_start));
        if (i < n)
            ++i;
    }
    return constants;
}

std::string substituteConstants(const std::string& sheet,
                                const std::map<std::string, std::string>& constants)
{
    std::string result = sheet;
    // With $a$ defined as "$b$" and $b$ as "1", "$a$" becomes "$b$" and then "1"; defined the
    // other way round, "$b$" would end as "$a$". The closing dollar sign keeps $backgroundColour$
    // from matching inside $backgroundColour2$.
    for (const auto& [key, value] : constants)
        result = StringUtils::replaceAll(result, key, value);
    return result;
}

} // namespace Theme
