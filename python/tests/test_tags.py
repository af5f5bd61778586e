"""trevo.tags against mutagen's reading of the same files: text frames,
user text, comments and pictures, in every text encoding, ID3v1 alone and
beside ID3v2."""
import os

import pytest

import trevo
from conftest import SOURCE_DIR, tree

mutagen_id3 = pytest.importorskip("mutagen.id3", reason="needs mutagen (Debian package python3-mutagen)")

TAGS = os.path.join(SOURCE_DIR, "tests", "fixtures", "tags")


def tag_files(directory):
    """The tagged files that tests/fixtures/tags/files.txt describes."""
    audio = open(tree("demo/sample.mp3"), "rb").read()
    made = {}
    for line in open(os.path.join(TAGS, "files.txt")):
        if line.startswith("#") or not line.strip():
            continue
        name, *pieces = line.split()
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            for piece in pieces:
                f.write(audio if piece == "audio" else open(os.path.join(TAGS, piece), "rb").read())
        made[name] = path
    return made


def mutagen_view(path):
    """mutagen's frames in trevo.tags' form, for the frames both read."""
    tags = mutagen_id3.ID3(path, v2_version=4)
    view = {}
    for frame in tags.values():
        fid = frame.FrameID
        if fid == "TXXX":
            view.setdefault("TXXX:" + frame.desc, []).extend(str(t) for t in frame.text)
        elif fid == "COMM":
            view.setdefault("COMM", []).extend(str(t) for t in frame.text)
        elif fid == "APIC":
            view.setdefault("APIC", []).append(
                {"mime": frame.mime, "type": int(frame.type), "description": frame.desc, "data": frame.data}
            )
        elif fid == "TCON":
            view.setdefault("TCON", []).extend(frame.genres)
        elif fid.startswith("T"):
            view.setdefault(fid, []).extend(str(t) for t in frame.text)
    return view


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return tag_files(str(tmp_path_factory.mktemp("tags")))


@pytest.mark.parametrize("name", ["v24-utf8.mp3", "v24-latin1.mp3", "v23-utf16.mp3", "v23-and-v11.mp3", "v11.mp3"])
def test_tags_agree_with_mutagen(files, name):
    ours = trevo.tags(files[name])
    theirs = mutagen_view(files[name])
    assert ours
    # Frames both libraries read the same way; dates and the like that
    # each converts between versions in its own manner are left out.
    for key in ("TIT2", "TIT3", "TPE1", "TPE2", "TALB", "TRCK", "TCOP", "TENC", "TLEN", "TXXX:key", "APIC"):
        if key in theirs:
            assert ours.get(key) == theirs[key], key
    for text in theirs.get("COMM", []):
        assert text in ours.get("COMM", [])
    if "TCON" in theirs:
        assert ours["TCON"][-1] == theirs["TCON"][-1]


def test_picture_comes_whole(files):
    pictures = trevo.tags(files["v24-utf8.mp3"])["APIC"]
    assert len(pictures) == 1
    assert pictures[0]["mime"] == "image/png"
    assert pictures[0]["type"] == 3
    assert pictures[0]["data"] == bytes(range(256)) * 400


def test_untagged_file_has_no_tags():
    assert trevo.tags(tree("tests/fixtures/l3-cbr.mp3")) == {}
    assert trevo.tags(b"") == {}
