// The COM library for the calling thread, in single-threaded-apartment mode.
#pragma once

// Entered for as long as the object lives. If the thread is in that mode already
// (the window system may have put it there) this only adds a reference, which is
// given back; a thread in another mode is left as it is.
class ComApartment final
{
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    // Whether the thread is now in a single-threaded apartment (always true where
    // the system has no COM).
    bool singleThreaded() const { return singleThreaded_; }

private:
    bool entered_ = false;
    bool singleThreaded_ = false;
};
