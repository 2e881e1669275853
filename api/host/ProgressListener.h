#pragma once

namespace Vestra
{

// Receives the fraction of a long job that is done, from 0 to 1.
class ProgressListener
{
public:
    virtual ~ProgressListener() {}
    virtual void progress(float fraction_done) = 0;
};

} // namespace Vestra
