// SPDX-License-Identifier: Apache-2.0
// libjpeg's errors as a jump back to the caller instead of its default exit(),
// and its messages dropped.
//
//   JpegErrorJump error;
//   info.err = useErrorJump(error);
//   if (setjmp(error.jump)) { jpeg_destroy_...(&info); return ...; }
#ifndef JPEGERRORJUMP_H
#define JPEGERRORJUMP_H

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg still counts its warnings (bit errors in a scan); nothing is printed.
inline jpeg_error_mgr *useErrorJump(JpegErrorJump &error)
{
    jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr info) {
        std::longjmp(reinterpret_cast<JpegErrorJump *>(info->err)->jump, 1);
    };
    error.manager.output_message = [](j_common_ptr) {};
    return &error.manager;
}

#endif  // JPEGERRORJUMP_H
