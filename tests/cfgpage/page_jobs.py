"""The card's page jobs as the printer filed them, and what Ghostscript and our own PCL and
GL/2 readers make of them."""
import glob
import os
import re
import subprocess

UEL = b"\x1b%-12345X"
PAGE_CHANNEL = "6"   # "/dev/hlio/print.0"


def page_jobs(card):
    """The page jobs the printer filed in order (the card's PJL probe left out): bytes each."""
    out = []
    job = None
    for line in card.ctl("printer", "jobs").splitlines():
        words = line.split()
        if words and words[0] == "job":
            job = dict(zip(words[0::2], words[1::2]))
        elif words and words[0] == "path" and job and job["channel"] == PAGE_CHANNEL and job["end"] != "running":
            with open(line[5:], "rb") as f:
                data = f.read()
            if b"PJL TEST" not in data:
                out.append(data)
    return out


def strip_pjl(job):
    """The PostScript program of a job: without the PJL lines around it and the final ^D, which
    a printer's interpreter takes as the end of the job and Ghostscript would not."""
    job = re.sub(rb"^\x1b%-12345X@PJL JOB\n@PJL RESET\n", b"", job)
    job = job.replace(UEL + b"@PJL EOJ\n" + UEL, b"")
    return job.replace(b"\x04", b"")


def gs(program, device, out, *extra):
    return subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device,
                           "-sOutputFile=" + out] + list(extra) + ["-"], input=program,
                          capture_output=True, timeout=120)


def render(program, directory, name):
    """The job's pages as PNG files (sorted) and its text as Ghostscript's text device reads it."""
    pattern = os.path.join(directory, name + "-%02d.png")
    r = gs(program, "png16m", pattern, "-r72")
    if r.returncode != 0 or b"Error" in r.stdout + r.stderr:
        raise AssertionError("gs failed on %s: %s %s" % (name, r.stdout[-500:], r.stderr[-500:]))
    t = gs(program, "txtwrite", "-")
    return sorted(glob.glob(os.path.join(directory, name + "-*.png"))), t.stdout.decode("latin-1")


PCL_COMMAND = re.compile(rb"\x1b([\x21-\x2f])([\x60-\x7e]?)((?:[-+]?[0-9.]*[\x60-\x7e])*[-+]?[0-9.]*[\x40-\x5e])")
PCL_TWO = re.compile(rb"\x1b[\x30-\x7e]")


def pcl_read(job):
    """Our own reading of a PCL job: (PJL lines, commands, pages, text lines). Raises on a byte
    that is neither text nor a well-formed command; a form feed or a reset ends a page."""
    pjl = []
    body = job
    if body.startswith(UEL):
        body = body[len(UEL):]
        while body.startswith(b"@PJL"):
            end = body.index(b"\n")
            pjl.append(body[:end].decode())
            body = body[end + 1:]
    if body.endswith(UEL + b"@PJL EOJ\n" + UEL):
        pjl.append("@PJL EOJ")
        body = body[:-len(UEL + b"@PJL EOJ\n" + UEL)]
    commands, pages, lines, line, marked = [], 0, [], b"", False
    i = 0
    while i < len(body):
        c = body[i:i + 1]
        if c == b"\x1b":
            m = PCL_COMMAND.match(body, i) or PCL_TWO.match(body, i)
            if not m:
                raise AssertionError("a stray escape at %d: %r" % (i, body[i:i + 12]))
            cmd = m.group(0)
            commands.append(cmd)
            if cmd == b"\x1bE" and marked:
                pages, marked = pages + 1, False
            i = m.end()
            continue
        if c == b"\x0c":
            pages, marked = pages + 1, False
        elif c == b"\n":
            lines.append(line.decode("latin-1").rstrip())
            line = b""
        elif c == b"\r":
            pass
        elif c < b" ":
            raise AssertionError("control byte %r at %d" % (c, i))
        else:
            line += c
            marked = True
        i += 1
    # The end of the job (a reset, or the end of the language at the UEL) prints a page begun.
    if marked:
        pages += 1
    return pjl, commands, pages, lines


def gl2_labels(job):
    """The labels of a GL/2 job and its page count (PG commands): labels end at ETX."""
    labels = [m.decode("latin-1").replace("\r\n", "").replace("\n", "").rstrip()
              for m in re.findall(rb"LB([^\x03]*)\x03", job)]
    return labels, job.count(b"PG;")


def normal(text):
    """A line compared across pulls: its numbers may have moved on, and spacing is layout."""
    text = re.sub(r"[0-9A-Fa-f]*:[0-9A-Fa-f:]+", "<address>", text)
    return re.sub(r"\s+", " ", re.sub(r"\d+", "#", text)).strip()
