// Resource identifiers of the converter's dialog.
#pragma once

#define IDD_CARVER 100

#define IDC_BROWSE 1000
#define IDC_ABOUT 1001
#define IDC_CLOSE 1002
#define IDC_OUTPUT 1003
#define IDC_SEARCH 1004
#define IDC_OVERLAY 1005
#define IDC_CONVERT 1006
#define IDC_OFFSET 1008
#define IDC_LOG 1010
