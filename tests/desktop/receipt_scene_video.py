"""Test videos of the generated receipt scenes (kestrova-receipt-scenes) for the test-video camera.

A video shows the empty table, the paper slid in from below and laid down (2 s, the generator's
raw frames), then the scene's camera still held (its JPEG, so the still's compression is what the
camera sees) until the end. The video has the still's size: 1296x972 or 2592x1944."""

import json
import os
import subprocess

FPS = 15
VP8 = ["vp8enc", "deadline=1", "cpu-used=16", "static-threshold=1000", "keyframe-max-dist=9999",
       "end-usage=cq", "cq-level=4", "target-bitrate=12000000"]


def film_scene(generator, folder, scene, seconds=20):
    """Writes "<scene>.webm" (and the scene's files) into `folder`; returns (video path, ground truth)."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    raw = os.path.join(folder, "%d.film.rgb" % scene)
    scene_folder = os.path.join(folder, "scene-%d" % scene)
    with open(raw, "wb") as out:
        subprocess.run([generator, scene_folder, "--first", str(scene), "--count", "1", "--film"],
                       stdout=out, stderr=subprocess.PIPE, check=True, timeout=600)
    with open(os.path.join(scene_folder, "scenes.json"), encoding="utf-8") as handle:
        truth = json.load(handle)[0]
    width, height = truth["frame"]
    film_frames = os.path.getsize(raw) // (width * height * 4)
    still_frames = max(1, seconds * FPS - film_frames)
    video = os.path.join(folder, "%d.webm" % scene)
    rgb = "video/x-raw,format=RGBx,colorimetry=sRGB"
    command = (["gst-launch-1.0", "-q", "concat", "name=c", "!", "videoconvert", "!",
                "video/x-raw,format=I420,colorimetry=bt601", "!"] + VP8 + ["!", "webmmux", "!", "filesink",
                                                                          "location=" + video]
               + ["filesrc", "location=" + raw, "!", "rawvideoparse", "width=%d" % width, "height=%d" % height,
                  "format=rgbx", "framerate=%d/1" % FPS, "!", "videoconvert", "!", rgb, "!", "c."]
               + ["filesrc", "location=" + os.path.join(scene_folder, "%d.frame.jpg" % scene), "!", "jpegdec", "!",
                  "videoconvert", "!", rgb, "!", "imagefreeze", "num-buffers=%d" % still_frames, "!",
                  "video/x-raw,framerate=%d/1" % FPS, "!", "c."])
    subprocess.run(command, check=True, timeout=900, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.remove(raw)
    truth["flat"] = os.path.join(scene_folder, "%d.flat.png" % scene)
    truth["still"] = os.path.join(scene_folder, "%d.frame.jpg" % scene)
    return video, truth
