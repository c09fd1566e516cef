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
#define IDC_EXTRACT 1015

// The extract dialog: the folder the installer's or archive's files are written into.
#define IDD_EXTRACT 101
#define IDC_EXTRACT_FOLDER 1020
#define IDC_EXTRACT_BROWSE 1021
#define IDC_EXTRACT_OVERWRITE 1022
#define IDC_EXTRACT_NESTED 1023
#define IDC_EXTRACT_GO 1024
#define IDC_EXTRACT_CANCEL 1025
