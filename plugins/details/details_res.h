// Resource identifiers of the installer details dialog.
#pragma once

#define IDD_DETAILS 100
#define IDC_CLOSE 1002
#define IDC_STATUS 1003
#define IDC_FILE 1004
#define IDC_FAMILY 1005
#define IDC_VERSION 1007
#define IDC_FACTS 1008
#define IDC_PAYLOAD 1009
#define IDC_UNPACK 1010
#define IDC_SILENT 1011
#define IDC_COPY_UNPACK 1012
#define IDC_COPY_SILENT 1013
#define IDC_NOTE 1014
