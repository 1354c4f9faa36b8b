// The page's entry point: the whole application, mounted on the page's #app element.
import { mount_application } from './mount_application';

mount_application();
