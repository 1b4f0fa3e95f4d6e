// Runs epubcheck over every EPUB named on the command line in one Java
// process (a JVM start costs seconds). Prints epubcheck's messages for each,
// then one line "RESULT <errors> <path>" per book, where <errors> counts its
// fatal errors and errors. Run as
//   java -cp /usr/share/java/epubcheck.jar EpubCheckAll.java BOOK...
import com.adobe.epubcheck.api.EpubCheck;
import com.adobe.epubcheck.util.DefaultReportImpl;
import java.io.File;

public class EpubCheckAll {
  public static void main(String[] args) {
    for (String path : args) {
      DefaultReportImpl report = new DefaultReportImpl(path);
      new EpubCheck(new File(path), report).doValidate();
      int errors = report.getFatalErrorCount() + report.getErrorCount();
      System.out.println("RESULT " + errors + " " + path);
    }
  }
}
