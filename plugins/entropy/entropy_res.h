// Resource identifiers of the entropy meter's dialog.
#pragma once

#define IDD_ENTROPY 100
#define IDB_SCALE 200
#define IDC_ABOUT 1001
#define IDC_CLOSE 1002
#define IDC_SLIDER 1003
#define IDC_LENGTH 1004
#define IDC_ENTROPY 1005
