// SPDX-License-Identifier: Apache-2.0
// A shared library without Qt plug-in metadata.
extern "C" int plainLibraryAnswer()
{
    return 42;
}
