#include "encoding/display/dsp_cmd.h"
#include "encoding/display/dsp_cmd_handle.h"

namespace tilo2::core::encoding {

namespace {

// Display models by exact name; every one shows 20 columns and 2 rows.
constexpr DisplayModelRow kDisplayModels[] = {
    {"CD-A1", DisplayModelCreateCdA1},
    {"CD-A2", DisplayModelCreateCdA2},
    {"CD-A4", DisplayModelCreateCdA4},
    {nullptr, nullptr},
};

}  // namespace

constinit const DisplayModelRow* const DspModelTable = kDisplayModels;

}  // namespace tilo2::core::encoding
