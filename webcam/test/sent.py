#!/usr/bin/env python3
"""sent.py TOPIC: for each sensor_msgs/Image frame of TOPIC, a line with
the number drawn along its top (camera.numbered) and the wall time it
arrived here. Run beside a player, it says when the player sent each frame:
a bag's stamps are its recording time, not that."""
import sys
import time

import numpy as np

from camera import read_number


def main():
    import rospy
    from sensor_msgs.msg import Image
    rospy.init_node('sent', anonymous=True, disable_signals=True)

    def arrived(msg):
        now = time.time()
        picture = np.frombuffer(msg.data, np.uint8).reshape(msg.height, msg.width, 3)
        print('%s %.4f' % (read_number(picture, msg.width), now), flush=True)
    rospy.Subscriber(sys.argv[1], Image, arrived, queue_size=100, buff_size=1 << 24)
    try:
        while not rospy.is_shutdown():
            time.sleep(0.2)
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
