"""The builder that the demo-machine modules write through."""
import json
import os
import pathlib
import random
import time

DAY = 86400.0


class Demo:
    def __init__(self, root: pathlib.Path):
        self.root = root
        self.now = time.time()
        self.random = random.Random(20261215)
        self.config = {
            "environment": {},
            "drives": {"C": "drives/C"},
            "isAdmin": False,
            "processes": [],
            "shellAccepts": True,
        }
        self._reg = {}
        (root / "drives" / "C").mkdir(parents=True, exist_ok=True)

    # ---- paths ----
    def host(self, win: str) -> pathlib.Path:
        """The host path of a Windows path such as C:\\Users\\demo."""
        drive, _, rest = win.partition(":")
        parts = [p for p in rest.replace("/", "\\").split("\\") if p]
        base = self.root / self.config["drives"][drive.upper()]
        return base.joinpath(*parts)

    def _times(self, path: pathlib.Path, age_days, access_days):
        mtime = self.now - age_days * DAY
        atime = self.now - (access_days if access_days is not None else age_days) * DAY
        os.utime(path, (atime, mtime), follow_symlinks=False)

    # ---- files ----
    def dir(self, win: str, age_days: float = None):
        p = self.host(win)
        p.mkdir(parents=True, exist_ok=True)
        if age_days is not None:
            self._times(p, age_days, None)
        return p

    def file(self, win: str, size: int = 0, age_days: float = 0.0, access_days: float = None,
             content: bytes = None, allocate: bool = True):
        """A file of `size` bytes (or `content`), last written `age_days` ago.

        Files over 64 KiB without content are sparse on the host. An `allocate`d one is
        listed in machine.json's allocatedFiles, so that the machine counts its whole
        length on disk; the others take (almost) no space there either."""
        p = self.host(win)
        p.parent.mkdir(parents=True, exist_ok=True)
        with open(p, "wb") as f:
            if content is not None:
                f.write(content)
            elif size > 0:
                if size <= 1 << 16:
                    f.write(bytes(self.random.getrandbits(8) for _ in range(min(size, 4096))) * (size // 4096 + 1))
                    f.truncate(size)
                else:
                    f.truncate(size)
                    if allocate:
                        self.config.setdefault("allocatedFiles", []).append(win)
        self._times(p, age_days, access_days)
        return p

    def text(self, win: str, text: str, age_days: float = 0.0):
        return self.file(win, content=text.encode("utf-8"), age_days=age_days)

    def link(self, win: str, target_win: str):
        """A symbolic link standing for a junction or symlink to another Windows path."""
        p = self.host(win)
        p.parent.mkdir(parents=True, exist_ok=True)
        target = self.host(target_win)
        os.symlink(os.path.relpath(target, p.parent), p)
        return p

    # ---- machine ----
    def env(self, name: str, value: str):
        self.config["environment"][name] = value

    def reg(self, name: str, body: str):
        """Adds lines to registry/<name>.reg (the header is written once)."""
        self._reg.setdefault(name, []).append(body.strip("\n"))

    def finish(self):
        (self.root / "machine.json").write_text(json.dumps(self.config, indent=2, ensure_ascii=False), encoding="utf-8")
        reg_dir = self.root / "registry"
        reg_dir.mkdir(exist_ok=True)
        for name, bodies in self._reg.items():
            text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n\r\n".join(bodies).replace("\n", "\r\n") + "\r\n"
            # Exports are UTF-16LE with a byte-order mark, as regedit writes them.
            (reg_dir / f"{name}.reg").write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))


def reg_str(value: str) -> str:
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reg_dword(n: int) -> str:
    return f"dword:{n & 0xFFFFFFFF:08x}"


def reg_hex(data: bytes, kind: int = None) -> str:
    prefix = "hex:" if kind is None else f"hex({kind:x}):"
    return prefix + ",".join(f"{b:02x}" for b in data)


def reg_expand(value: str) -> str:
    return reg_hex((value + "\0").encode("utf-16-le"), 2)


def reg_qword(n: int) -> str:
    return reg_hex(n.to_bytes(8, "little"), 0xB)


def reg_multi(values) -> str:
    return reg_hex(("\0".join(values) + "\0\0").encode("utf-16-le"), 7)
