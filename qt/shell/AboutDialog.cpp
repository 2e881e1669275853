/*
 * Builds one HTML page as a string and shows it in the dialog's text browser. aboutHtml() is
 * static and uses no dialog state, so the page can be made without opening a window. The version
 * text and the notice are HTML-escaped on their way into the page, while the mail link's subject
 * and body are URL-encoded.
 */
#include "qt/shell/AboutDialog.h"

#include "driver/ProductIdentity.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/SceneMetadataText.h"
#include "qt/shell/Theme.h"

AboutDialog::AboutDialog(const Vestra::SceneNodeRef& metadata_node) : QDialog(nullptr)
{
    setupUi(this);
    textBrowser->setHtml(QtUtils::toQString(aboutHtml(metadata_node)));
    // Without this the text browser would try to load a clicked web or mail link as its own
    // document instead of passing it to the desktop.
    textBrowser->setOpenExternalLinks(true);
}

std::string AboutDialog::aboutHtml(const Vestra::SceneNodeRef& metadata_node)
{
    const std::string support = kSupportEmailAddress;
    const std::string web_site = kWebSiteAddress;
    std::string html =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
        "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html> \t\t<head></head> \t\t<body style=\"margin-top:10px; margin-bottom:10px; "
        "margin-left:10px; margin-right:10px;\">";
    // Paths relative to the resources folder, the program's working folder.
    html += Theme::getCurrentThemeName() == "dark"
                ? "<img src=\"resources/vestra.png\"/>"
                : "<img src=\"resources/Vestra_500_light_background.png\"/>";
    html += "<h2>" + QtUtils::escapeHTML(getVersionDescription()) + "</h2>";
    html += "<p>" +
            QtUtils::escapeHTML(QtUtils::toStdString(
                tr("Vestra Renderer is made by Brume Technologies. All rights reserved."))) +
            "</p>";
    html += "<p><a href=\"" + web_site + "\">" + web_site + "</a></p>";
    // The metadata text is a query value inside an href attribute, so a raw quote would end the
    // attribute and a raw ampersand would start another mail field.
    html += "<p>For support, or if you have any feedback about Vestra, please contact \t\t\t<a "
            "href=\"mailto:" +
            support + "?subject=" + QtUtils::urlEncode("Support or feedback") +
            "&body=" + QtUtils::urlEncode(sceneMetadataText(metadata_node)) + "\">" + support +
            "</a>.</p>";
    html += "</body></html>";
    return html;
}
