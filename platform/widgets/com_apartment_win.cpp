#include "platform/widgets/com_apartment.h"

#include <windows.h>
#include <objbase.h>

ComApartment::ComApartment()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE: the thread was in this mode already; the call still counts.
    entered_ = hr == S_OK || hr == S_FALSE;
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    singleThreaded_ = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
                      (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

ComApartment::~ComApartment()
{
    if (entered_)
        CoUninitialize();
}
