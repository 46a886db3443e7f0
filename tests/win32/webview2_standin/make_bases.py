#!/usr/bin/env python3
"""make_bases.py WEBVIEW2_H OUT INTERFACE...: writes, for each named interface of the SDK's
WebView2.h, a class NotImplemented_<interface> that implements every method of it (and of
the interfaces it extends, IUnknown aside) with E_NOTIMPL, so that the stand-in's objects
write out only what they model."""
import re
import sys

header, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(header, encoding="utf-8", errors="replace").read()
method = re.compile(r"virtual\s+(?:/\*.*?\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;", re.S)


def body_of(name):
    m = re.search(r"\n\s*" + re.escape(name) + r"\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};", text, re.S)
    if not m:
        sys.exit("make_bases.py: %s is not in %s" % (name, header))
    return m.group(1), m.group(2)


lines = ["// Written by the build from the SDK's WebView2.h (tests/win32/webview2_standin/make_bases.py).",
         "#pragma once", "#pragma GCC diagnostic push", '#pragma GCC diagnostic ignored "-Wunused-parameter"',
         '#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"']
for name in names:
    methods = []
    base, body = body_of(name)
    chain = [body]
    while base != "IUnknown":
        base, more = body_of(base)
        chain.append(more)
    for part in chain:
        for m in method.finditer(part):
            params = re.sub(r"/\*.*?\*/", "", m.group(2), flags=re.S)
            params = " ".join(params.split())
            methods.append("  HRESULT STDMETHODCALLTYPE %s(%s) override { return E_NOTIMPL; }" % (m.group(1), params))
    lines.append("class NotImplemented_%s : public %s {\n public:" % (name, name))
    lines += methods
    lines.append("};")
lines.append("#pragma GCC diagnostic pop")
with open(out + ".tmp", "w") as f:
    f.write("\n".join(lines) + "\n")
import os
os.replace(out + ".tmp", out)
