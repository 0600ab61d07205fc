#include "devices/DevLinkObjects.h"

CDevLinkCtrl* g_pDevLinkCtrl = nullptr;
CDevLinkEvents* g_pDevLinkEvents = nullptr;
CStreamFetchCtrl* g_pStreamFetchCtrl = nullptr;
