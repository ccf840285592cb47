"""The simulated printer's job list as the tests read it."""

TCPIP_CHANNEL = "3"   # "/dev/hlio/tcpip.0": raw, LPD and FTP printing
PRINT_CHANNEL = "6"   # "/dev/hlio/print.0": the card's own PJL probe


def jobs(card, channel=TCPIP_CHANNEL):
    """The printer's jobs of one channel (all with channel=None): one dict per job."""
    out, job = [], None
    for line in card.ctl("printer", "jobs").splitlines():
        words = line.split()
        if words and words[0] == "job":
            job = dict(zip(words[0::2], words[1::2]))
            if channel is None or job["channel"] == channel:
                out.append(job)
        elif words and words[0] == "path" and job is not None:
            job["path"] = line[5:]
    return out


def wait_jobs(card, count, seconds=60, channel=TCPIP_CHANNEL):
    """Waits until count jobs of the channel have ended and been filed; whether they did."""
    return card.ctl("printer", "wait-jobs", str(count), str(seconds), channel,
                    timeout=seconds + 10).startswith("ok")
