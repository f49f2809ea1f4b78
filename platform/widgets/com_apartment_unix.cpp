#include "platform/widgets/com_apartment.h"

// No COM here.
ComApartment::ComApartment() : singleThreaded_(true) {}
ComApartment::~ComApartment() = default;
