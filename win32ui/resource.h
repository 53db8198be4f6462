// Identifiers of tidewell.exe's resources, for the resource script and the code alike.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// The report window, a modeless dialog of its own template.
#define IDD_REPORT 103
#define IDC_REPORT_TOTALS 1100
#define IDC_REPORT_PROBLEMS 1101
#define IDC_REPORT_LIST 1102
#define IDC_REPORT_SAVE 1103
#define IDC_REPORT_OPEN 1104
