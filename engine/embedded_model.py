#!/usr/bin/python3
"""Writes the polyphonic model as a C++ byte array. Without a model file the array is empty, so
building a session fails with an ONNX Runtime error instead of the build failing.

Usage: embedded_model.py OUTPUT_CPP [MODEL_ONNX]
"""
import sys


def main():
    out = sys.argv[1]
    data = b""
    if len(sys.argv) > 2 and sys.argv[2]:
        with open(sys.argv[2], "rb") as f:
            data = f.read()
    lines = []
    for start in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[start:start + 24]) + ",")
    body = "\n".join(lines) if data else "    0,"
    text = (
        "// Generated from the polyphonic model at build time; do not edit.\n"
        "#include <cstddef>\n\n"
        "namespace rvl {\n"
        "extern const unsigned char kEmbeddedModelData[];\n"
        "extern const std::size_t kEmbeddedModelSize;\n"
        "alignas(16) const unsigned char kEmbeddedModelData[] = {\n"
        f"{body}\n"
        "};\n"
        f"const std::size_t kEmbeddedModelSize = {len(data)};\n"
        "} // namespace rvl\n"
    )
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
