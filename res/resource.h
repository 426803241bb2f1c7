// Identifiers of the program's resources, shared by the resource script and the code.
#pragma once

#define IDC_STATIC -1

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_LINK_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_PORT 1000
#define IDC_PORT_SPIN 1001
#define IDC_TERMINAL_ID 1002
#define IDC_TERMINAL_ID_SPIN 1003
#define IDC_LOG 1004
#define IDC_CONNECT 1005
#define IDC_DISCONNECT 3
#define IDC_CLEAR_BASE 4
#define IDC_SET_TIME 5

// A system-menu command: a multiple of 16 below the platform's own commands at 0xF000.
#define IDM_ABOUTBOX 0x0010
