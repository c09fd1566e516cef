// Resource identifiers of the main window: dialog 100, icon 200, controls 1001 to 1016.
#pragma once

#define IDD_MAIN 100
#define IDI_TESMOR 200

#define IDC_BROWSE 1001
#define IDC_RESCAN 1002
#define IDC_GOOGLE 1003
#define IDC_ABOUT 1004
#define IDC_CLOSE 1005
#define IDC_PLUGINS 1006
#define IDC_PATH 1007
#define IDC_TYPE 1008
#define IDC_EXTENSION 1009
#define IDC_CREDIT 1010
#define IDC_DB_SIZE 1011
#define IDC_DB_DATE 1012
#define IDC_SHELL_EXTENSION 1013
#define IDC_FORCE_SFX 1014
#define IDC_LOAD_PLUGINS 1015
#define IDC_EXTENSION_LABEL 1016

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
