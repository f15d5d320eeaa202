// PDFBox's Preflight over a batch of files in one Java process: for each file a line
// "FILE: is a valid PDF/A-1b file", or "FILE: is not a valid PDF/A-1b file" followed
// by one line per error (its code and details), as Validator_A1b tells them. Exit 0
// when every file is valid, 1 otherwise.
//
//   java -cp PREFLIGHT_CLASS_PATH PreflightBatch.java FILE...
import java.io.File;

import org.apache.pdfbox.preflight.PreflightDocument;
import org.apache.pdfbox.preflight.ValidationResult;
import org.apache.pdfbox.preflight.exception.SyntaxValidationException;
import org.apache.pdfbox.preflight.parser.PreflightParser;

public class PreflightBatch {
  public static void main(String[] args) throws Exception {
    boolean allValid = true;
    for (String name : args) {
      ValidationResult result;
      PreflightParser parser = new PreflightParser(new File(name));
      try {
        parser.parse();
        try (PreflightDocument document = parser.getPreflightDocument()) {
          document.validate();
          result = document.getResult();
        }
      } catch (SyntaxValidationException e) {
        result = e.getResult();
      }
      if (result.isValid()) {
        System.out.println(name + ": is a valid PDF/A-1b file");
        continue;
      }
      allValid = false;
      System.out.println(name + ": is not a valid PDF/A-1b file");
      for (ValidationResult.ValidationError error : result.getErrorsList())
        System.out.println("  " + error.getErrorCode() + ": " + error.getDetails());
    }
    System.exit(allValid ? 0 : 1);
  }
}
