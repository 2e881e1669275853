/*
 * Defines the process-wide values the GUI shares; the application pointer is stored as given and
 * is never deleted here.
 */
#include "qt/shell/ApplicationGlobals.h"

QPalette defaultPalette;

const char* const kSupportEmailAddress = "support@example.com";
const char* const kWebSiteAddress = "https://www.example.com/vestra";

namespace
{

VestraApplication* application = nullptr;

} // namespace

VestraApplication* getApplication()
{
    return application;
}

void setApplication(VestraApplication* app)
{
    application = app;
}
