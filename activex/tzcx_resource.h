// Resource identifiers of tzcx.dll (tzcx.rc).
#ifndef TZC_ACTIVEX_TZCX_RESOURCE_H_
#define TZC_ACTIVEX_TZCX_RESOURCE_H_

#define IDS_TZCX 100              // "Tzcx Control": the control's type name
#define IDS_TZCX_PPG 101          // "Tzcx Property Page"
#define IDS_TZCX_PPG_CAPTION 102  // "General": the caption of the property page
#define IDB_TZCX 1                // the toolbox bitmap (ToolboxBitmap32 names it by this number)
#define IDD_PROPPAGE_TZCX 200     // the property page's dialog
#define IDC_TZCX_PPG_TEXT 201

#endif  // TZC_ACTIVEX_TZCX_RESOURCE_H_
